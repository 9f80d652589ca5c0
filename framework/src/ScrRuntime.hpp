#ifndef CPPMICROSERVICES_STANDIN_SCRRUNTIME_HPP
#define CPPMICROSERVICES_STANDIN_SCRRUNTIME_HPP

#include "ComponentContextImpl.hpp"
#include "ComponentDescription.hpp"
#include "ServiceRegistry.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace cppmicroservices::detail {

/// The Declarative-Services runtime: registers a component's service once each mandatory
/// reference has a service, with the chosen services bound; unregisters it when a bound
/// service goes away (then binds afresh if it can) or its bundle stops.
///
/// Safety: every change of the registry ends in Reconcile, which brings all components up to
/// date under the runtime's one lock. Under that lock only the registry's lock is taken and no
/// bundle or host code runs: component instances are made on GetService and released by their
/// consumers, and removed registrations release their objects after the lock is dropped.
/// Distinct objects: safe. Shared objects: safe.
class ScrRuntime {
public:
    explicit ScrRuntime(ServiceRegistry& registry) noexcept : registry_(registry) {}

    void AddBundle(const std::shared_ptr<BundleData>& bundle,
                   std::vector<ComponentDescription> components);
    /// Unregisters the bundle's components and every other service the bundle registered.
    void StopBundle(long bundleId);
    void Reconcile();

private:
    struct Component {
        std::shared_ptr<const ComponentDescription> description;
        std::shared_ptr<BundleData> bundle;
        std::shared_ptr<const ReferenceBinding> binding;
        std::shared_ptr<ServiceRegistrationData> registration;  // while satisfied
    };
    using Released = std::vector<std::shared_ptr<ServiceRegistrationData>>;

    void ReconcileLocked(Released& released);
    std::shared_ptr<const ReferenceBinding> Bind(const ComponentDescription& description) const;
    static void Release(Released& released) noexcept;

    ServiceRegistry& registry_;
    std::mutex mutex_;
    std::vector<Component> components_;
};

}  // namespace cppmicroservices::detail

#endif
