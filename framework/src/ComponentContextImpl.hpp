#ifndef CPPMICROSERVICES_STANDIN_COMPONENTCONTEXTIMPL_HPP
#define CPPMICROSERVICES_STANDIN_COMPONENTCONTEXTIMPL_HPP

#include "ComponentDescription.hpp"
#include "ServiceRegistrationData.hpp"

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cppmicroservices::detail {

/// The services chosen for each reference of a component when its service was registered.
using ReferenceBinding =
    std::map<std::string, std::vector<std::shared_ptr<ServiceRegistrationData>>>;

/// A mandatory bound service went away while an instance was being made; the instance is
/// dropped and the consumer gets null, as for a service that was just unregistered.
class ServiceUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The context of one component instance; it holds the services it located until the
/// instance is gone.
/// Distinct objects: safe. Shared objects: safe.
class ComponentContextImpl final : public service::component::ComponentContext {
public:
    ComponentContextImpl(std::shared_ptr<const ComponentDescription> description,
                         std::shared_ptr<BundleData> bundle, std::weak_ptr<BundleData> consumer,
                         std::shared_ptr<const ReferenceBinding> binding);

    std::unordered_map<std::string, Any> GetProperties() const override;
    BundleContext GetBundleContext() const override;
    Bundle GetUsingBundle() const override;
    void EnableComponent(const std::string&) override {}
    void DisableComponent(const std::string&) override {}
    ServiceReferenceBase GetServiceReference() const override { return ServiceReferenceU(); }

protected:
    /// @throws ServiceUnavailable when a mandatory bound service is gone; std::runtime_error
    ///         when the bound service lacks the interface type.
    std::shared_ptr<void> LocateService(const std::string& name,
                                        const std::string& type) const override;
    std::vector<std::shared_ptr<void>> LocateServices(const std::string& name,
                                                      const std::string& type) const override;

private:
    std::shared_ptr<void> Get(const std::shared_ptr<ServiceRegistrationData>& service,
                              const std::string& name, const std::string& type) const;

    std::shared_ptr<const ComponentDescription> description_;
    std::shared_ptr<BundleData> bundle_;
    std::weak_ptr<BundleData> consumer_;
    std::shared_ptr<const ReferenceBinding> binding_;
    // What each reference yielded first, kept for the instance's life: unbinding must see the
    // services that were bound, even when they have been unregistered since.
    mutable std::mutex mutex_;
    mutable std::map<std::pair<std::string, std::string>, std::vector<std::shared_ptr<void>>>
        located_;
};

}  // namespace cppmicroservices::detail

#endif
