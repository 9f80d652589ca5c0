#ifndef CPPMICROSERVICES_CONSTANTS_H
#define CPPMICROSERVICES_CONSTANTS_H

#include <cppmicroservices/GlobalConfig.h>

#include <string>

namespace cppmicroservices {
namespace Constants {

extern const std::string BUNDLE_SYMBOLICNAME;  ///< "bundle.symbolic_name"
extern const std::string BUNDLE_ACTIVATOR;     ///< "bundle.activator"
extern const std::string OBJECTCLASS;          ///< "objectclass": the registered interface names
extern const std::string SERVICE_ID;           ///< "service.id" (long)
extern const std::string SERVICE_RANKING;      ///< "service.ranking" (int, higher wins)
extern const std::string SERVICE_SCOPE;        ///< "service.scope"
extern const std::string SCOPE_SINGLETON;      ///< "singleton"
extern const std::string SCOPE_BUNDLE;         ///< "bundle"
extern const std::string SCOPE_PROTOTYPE;      ///< "prototype"

}  // namespace Constants
}  // namespace cppmicroservices

#endif
