/*
 * Defines the property keys for bundles and services and the three scope values, which are the
 * same strings ParseComponentDescriptions accepts as a service's "scope".
 */
#include <cppmicroservices/Constants.h>

namespace cppmicroservices::Constants {

const std::string BUNDLE_SYMBOLICNAME = "bundle.symbolic_name";
const std::string BUNDLE_ACTIVATOR = "bundle.activator";
const std::string OBJECTCLASS = "objectclass";
const std::string SERVICE_ID = "service.id";
const std::string SERVICE_RANKING = "service.ranking";
const std::string SERVICE_SCOPE = "service.scope";
const std::string SCOPE_SINGLETON = "singleton";
const std::string SCOPE_BUNDLE = "bundle";
const std::string SCOPE_PROTOTYPE = "prototype";

}  // namespace cppmicroservices::Constants
