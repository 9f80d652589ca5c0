#ifndef CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_COMPONENTINSTANCE_HPP
#define CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_COMPONENTINSTANCE_HPP

#include <cppmicroservices/GlobalConfig.h>

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReferenceBase.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <memory>
#include <string>

namespace cppmicroservices {
namespace service {
namespace component {
namespace detail {

/// The runtime's handle to one instance of a component class, made and destroyed through the
/// bundle's NewInstance_<class> / DeleteInstance_<class> entry points.
/// Distinct objects: safe. Shared objects: unsafe (the runtime calls one instance from one
/// thread at a time).
class ComponentInstance {
public:
    virtual ~ComponentInstance() = default;

    /// Creates the component object from the services the context locates, then binds.
    virtual void CreateInstanceAndBindReferences(const std::shared_ptr<ComponentContext>& ctx) = 0;
    virtual void UnbindReferences() = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Modified() = 0;
    virtual void InvokeUnbindMethod(const std::string& refName,
                                    const cppmicroservices::ServiceReferenceBase& sRef) = 0;
    virtual void InvokeBindMethod(const std::string& refName,
                                  const cppmicroservices::ServiceReferenceBase& sRef) = 0;
    /// The component object under each provided interface name.
    virtual cppmicroservices::InterfaceMapPtr GetInterfaceMap() = 0;
};

}  // namespace detail
}  // namespace component
}  // namespace service
}  // namespace cppmicroservices

#endif
