/*
 * Keeps component services in step with the registry by repeating bind and unbind passes until one
 * changes nothing. AddBundle, StopBundle and Reconcile each take the runtime's lock, make their
 * change, run ReconcileLocked and gather in a Pending what must wait; Finish works that off once
 * the lock is dropped. A component's binding and registration are set and cleared together, so a
 * set registration means that the binding can be dereferenced.
 */
#include "ScrRuntime.hpp"

#include "BundleData.hpp"
#include "ComponentServiceFactory.hpp"

#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/logservice/LogService.hpp>

#include <algorithm>

namespace cppmicroservices::detail {
namespace {

// An empty service list counts as intact, so an optional reference that found nothing does not
// unsatisfy its component. A better service that appears later changes nothing either; only the
// loss of a bound one does.
bool Intact(const ReferenceBinding& binding) {
    return std::all_of(binding.begin(), binding.end(), [](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(),
                           [](const auto& service) { return service->IsRegistered(); });
    });
}

}  // namespace

// Call this without mutex_ held: a destructor or log service that re-enters the runtime would lock
// the non-recursive mutex a second time.
void ScrRuntime::Finish(Pending& pending) noexcept {
    for (const auto& registration : pending.released) {
        registration->ReleaseObjects();
    }
    pending.released.clear();
    using logservice::LogService;
    const auto& logId = us_service_interface_iid<LogService>();
    for (const auto& [bundle, text] : pending.notices) {
        try {
            // Looked up afresh for each notice, since the log service may have gone or been
            // replaced in the meantime. With none registered the notice is dropped.
            const auto logs = registry_.Find(logId);
            if (logs.empty()) {
                continue;
            }
            const auto log = std::static_pointer_cast<LogService>(
                InterfaceOf(logs.front()->GetServiceObject(bundle, false), logId));
            if (log) {
                log->Log(logservice::SeverityLevel::LOG_DEBUG, text);
            }
        } catch (...) {
            // A failing log service must not fail the change that was logged.
        }
    }
    pending.notices.clear();
}

void ScrRuntime::AddBundle(const std::shared_ptr<BundleData>& bundle,
                           std::vector<ComponentDescription> components) {
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& description : components) {
            components_.push_back(
                {std::make_shared<const ComponentDescription>(std::move(description)), bundle,
                 nullptr, nullptr});
        }
        // Runs once after the whole batch is in the list, so the bundle's components can satisfy
        // each other whatever their order.
        ReconcileLocked(pending);
    }
    Finish(pending);
}

void ScrRuntime::StopBundle(long bundleId) {
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto first =
            std::stable_partition(components_.begin(), components_.end(),
                                  [&](const Component& c) { return c.bundle->id != bundleId; });
        for (auto it = first; it != components_.end(); ++it) {
            // Remove returns true to one caller only, so a registration that was already taken out
            // elsewhere is not queued for release here.
            if (it->registration && registry_.Remove(it->registration)) {
                pending.released.push_back(it->registration);
            }
        }
        // Must precede ReconcileLocked, which could otherwise register components of the stopped
        // bundle again.
        components_.erase(first, components_.end());
        for (auto& registration : registry_.RemoveAll(bundleId)) {
            pending.released.push_back(std::move(registration));
        }
        ReconcileLocked(pending);
    }
    Finish(pending);
}

void ScrRuntime::Reconcile() {
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReconcileLocked(pending);
    }
    Finish(pending);
}

// Null means that a mandatory reference has no service, while an optional one without a service
// gets an empty list in a non-null binding.
std::shared_ptr<const ReferenceBinding> ScrRuntime::Bind(
    const ComponentDescription& description) const {
    auto binding = std::make_shared<ReferenceBinding>();
    for (const auto& reference : description.references) {
        auto found = registry_.Find(reference.interfaceId);
        if (found.empty() && reference.mandatory) {
            return nullptr;
        }
        // Find sorts best first, so of two services with rankings 0 and 5 the one with 5 is kept.
        if (!reference.multiple && found.size() > 1) {
            found.resize(1);
        }
        (*binding)[reference.name] = std::move(found);
    }
    return binding;
}

// Unregistering a component can unsatisfy the components bound to it, and registering one
// can satisfy others, so this repeats until nothing changes. It ends: a pass registers only
// components whose bindings are intact at that moment and unregisters only after a removal.
void ScrRuntime::ReconcileLocked(Pending& pending) {
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& component : components_) {
            if (component.registration && !Intact(*component.binding)) {
                for (const auto& [name, services] : *component.binding) {
                    if (!Intact({{name, services}})) {
                        pending.notices.emplace_back(component.bundle,
                                                     "Notify UNSATISFIED for reference " + name);
                    }
                }
                if (registry_.Remove(component.registration)) {
                    pending.released.push_back(component.registration);
                }
                // With the registration cleared, the code below tries at once to bind
                // replacements; on success the component returns as a new service with a new id.
                component.registration.reset();
                component.binding.reset();
                changed = true;
            }
            if (component.registration) {
                continue;
            }
            auto binding = Bind(*component.description);
            if (!binding) {
                continue;
            }
            const auto& description = *component.description;
            // No ranking is set, so component services rank 0 and the one registered first wins
            // among them.
            ServiceProperties properties{{Constants::SERVICE_SCOPE, description.scope},
                                         {"component.name", description.name}};
            for (const auto& reference : description.references) {
                pending.notices.emplace_back(component.bundle,
                                             "Notify SATISFIED for reference " + reference.name);
            }
            // The factory below gets this same binding, so instances use exactly the services that
            // Intact watches.
            component.binding = binding;
            component.registration = registry_.Register(
                component.bundle, description.interfaces, std::move(properties), nullptr,
                std::make_shared<ComponentServiceFactory>(component.description, component.bundle,
                                                          binding));
            // Forces another pass, as a component earlier in the list may need this service. If A
            // needs B and B comes after A, pass one registers B, pass two registers A and pass
            // three finds nothing to do.
            changed = true;
        }
    }
}

}  // namespace cppmicroservices::detail
