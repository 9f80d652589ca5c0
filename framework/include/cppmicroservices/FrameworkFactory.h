#ifndef CPPMICROSERVICES_FRAMEWORKFACTORY_H
#define CPPMICROSERVICES_FRAMEWORKFACTORY_H

#include <cppmicroservices/Any.h>
#include <cppmicroservices/GlobalConfig.h>

#include <ostream>
#include <string>
#include <unordered_map>

namespace cppmicroservices {

// Only declared, as in the framework: a host that starts the result includes Framework.h.
class Framework;

/// Launch properties of a framework; this framework accepts and ignores them.
using FrameworkConfiguration = std::unordered_map<std::string, Any>;

/// Makes independent framework instances.
/// Distinct objects: safe. Shared objects: safe.
class FrameworkFactory {
public:
    /// A new framework; logger is accepted for compatibility and not written to.
    Framework NewFramework(const FrameworkConfiguration& configuration,
                           std::ostream* logger = nullptr);
    Framework NewFramework();
};

}  // namespace cppmicroservices

#endif
