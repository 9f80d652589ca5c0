#ifndef CPPMICROSERVICES_FRAMEWORK_H
#define CPPMICROSERVICES_FRAMEWORK_H

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/GlobalConfig.h>

#include <chrono>
#include <string>

namespace cppmicroservices {

// Only declared here, as in the framework this header stands in for: code that uses the event
// WaitForStop returns includes <cppmicroservices/FrameworkEvent.h> itself.
class FrameworkEvent;

/// The framework, itself a bundle (the system bundle, id 0). Start() initialises it if needed
/// and makes it active; Stop() stops every installed bundle in reverse install order and
/// returns when they are stopped. The framework lives as long as a handle to it (a Framework,
/// its Bundle or its BundleContext) exists.
/// Distinct objects: safe. Shared objects: safe.
class Framework : public Bundle {
public:
    /// @throws std::invalid_argument when b is not a framework's system bundle.
    explicit Framework(const Bundle& b);

    /// Makes the framework's bundle context valid without starting it; idempotent.
    void Init();

    /// Blocks until the framework is stopped, at most timeout (0: no limit).
    FrameworkEvent WaitForStop(const std::chrono::milliseconds& timeout);
};

}  // namespace cppmicroservices

#endif
