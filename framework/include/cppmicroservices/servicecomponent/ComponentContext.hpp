#ifndef CPPMICROSERVICES_SERVICECOMPONENT_COMPONENTCONTEXT_HPP
#define CPPMICROSERVICES_SERVICECOMPONENT_COMPONENTCONTEXT_HPP

#include <cppmicroservices/GlobalConfig.h>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace cppmicroservices {
namespace service {
namespace component {

/// What the Declarative-Services runtime tells one component instance about its environment,
/// above all the services bound to its references.
/// Distinct objects: safe. Shared objects: safe.
class ComponentContext {
public:
    virtual ~ComponentContext() = default;

    virtual std::unordered_map<std::string, cppmicroservices::Any> GetProperties() const = 0;
    /// The context of the bundle that holds the component.
    virtual cppmicroservices::BundleContext GetBundleContext() const = 0;
    /// The bundle the service object was made for.
    virtual cppmicroservices::Bundle GetUsingBundle() const = 0;
    virtual void EnableComponent(const std::string& name) = 0;
    virtual void DisableComponent(const std::string& name) = 0;
    virtual cppmicroservices::ServiceReferenceBase GetServiceReference() const = 0;

    /// The service bound to the reference refName, as T; null for an unknown name or an
    /// unbound optional reference.
    template <class T>
    std::shared_ptr<T> LocateService(const std::string& refName) const {
        return std::static_pointer_cast<T>(LocateService(refName, us_service_interface_iid<T>()));
    }

    /// Every service bound to the reference refName, as T.
    template <class T>
    std::vector<std::shared_ptr<T>> LocateServices(const std::string& refName) const {
        std::vector<std::shared_ptr<T>> result;
        for (auto& service : LocateServices(refName, us_service_interface_iid<T>())) {
            result.push_back(std::static_pointer_cast<T>(std::move(service)));
        }
        return result;
    }

protected:
    /// type is the interface name of T (us_service_interface_iid<T>()).
    virtual std::shared_ptr<void> LocateService(const std::string& name,
                                                const std::string& type) const = 0;
    virtual std::vector<std::shared_ptr<void>> LocateServices(const std::string& name,
                                                              const std::string& type) const = 0;
};

}  // namespace component
}  // namespace service
}  // namespace cppmicroservices

#endif
