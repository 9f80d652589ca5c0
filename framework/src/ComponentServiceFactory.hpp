#ifndef CPPMICROSERVICES_STANDIN_COMPONENTSERVICEFACTORY_HPP
#define CPPMICROSERVICES_STANDIN_COMPONENTSERVICEFACTORY_HPP

#include "ComponentContextImpl.hpp"
#include "ComponentDescription.hpp"
#include "ServiceRegistrationData.hpp"

#include <memory>

namespace cppmicroservices::detail {

/// Makes the service objects of one registered component: loads the bundle's library on first
/// need, calls NewInstance_<class>, CreateInstanceAndBindReferences, Activate and
/// GetInterfaceMap; the last pointer to the object runs Deactivate, UnbindReferences and
/// DeleteInstance_<class>.
/// Distinct objects: safe. Shared objects: safe.
class ComponentServiceFactory final : public ServiceFactory {
public:
    ComponentServiceFactory(std::shared_ptr<const ComponentDescription> description,
                            std::shared_ptr<BundleData> bundle,
                            std::shared_ptr<const ReferenceBinding> binding);

    /// @throws std::runtime_error when the library cannot be loaded, an entry point is missing,
    ///         NewInstance_ yields null or the object lacks a provided interface; whatever the
    ///         component throws.
    InterfaceMapConstPtr Create(const std::shared_ptr<BundleData>& consumer) override;

private:
    std::shared_ptr<const ComponentDescription> description_;
    std::shared_ptr<BundleData> bundle_;
    std::shared_ptr<const ReferenceBinding> binding_;
};

}  // namespace cppmicroservices::detail

#endif
