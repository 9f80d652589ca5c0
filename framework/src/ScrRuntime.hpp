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
/// Like the real runtime, it logs at debug level through the best registered log service
/// "Notify SATISFIED for reference <name>" when a component's references are bound and "Notify
/// UNSATISFIED for reference <name>" for each reference whose bound service went away, so a
/// host's log service sees entries that are not its bundles' own.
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
    // What a change leaves to do once the runtime's lock is dropped, since it runs host code:
    // releasing the objects of removed registrations and logging.
    struct Pending {
        std::vector<std::shared_ptr<ServiceRegistrationData>> released;
        std::vector<std::pair<std::shared_ptr<BundleData>, std::string>> notices;
    };

    void ReconcileLocked(Pending& pending);
    std::shared_ptr<const ReferenceBinding> Bind(const ComponentDescription& description) const;
    void Finish(Pending& pending) noexcept;

    ServiceRegistry& registry_;
    std::mutex mutex_;
    std::vector<Component> components_;
};

}  // namespace cppmicroservices::detail

#endif
