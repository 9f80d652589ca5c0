#include "ComponentServiceFactory.hpp"

#include "BundleData.hpp"

#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <cstring>

namespace cppmicroservices::detail {
namespace {

using service::component::detail::ComponentInstance;
using NewInstanceFn = ComponentInstance* (*)();
using DeleteInstanceFn = void (*)(ComponentInstance*);

// Owns one component instance for as long as a consumer holds its service object.
struct ComponentInstanceHolder {
    ComponentInstanceHolder(DeleteInstanceFn deleter, ComponentInstance* created) noexcept
        : deleteInstance(deleter), instance(created) {}

    // Undoes only the steps that succeeded, in reverse order: Deactivate, UnbindReferences, then
    // the library's delete function. Each call has its own try block, so a throwing Deactivate
    // does not prevent the unbinding.
    ~ComponentInstanceHolder() {
        // Component code may throw here, but a release has nobody to report to.
        try {
            if (activated) {
                instance->Deactivate();
            }
        } catch (...) {
        }
        try {
            if (bound) {
                instance->UnbindReferences();
            }
        } catch (...) {
        }
        // The map's entries share the component object; drop them so that DeleteInstance_
        // destroys it.
        map.reset();
        deleteInstance(instance);
    }

    ComponentInstanceHolder(const ComponentInstanceHolder&) = delete;
    ComponentInstanceHolder& operator=(const ComponentInstanceHolder&) = delete;

    DeleteInstanceFn deleteInstance;
    ComponentInstance* instance;
    // Each flag is set only after its step has returned. If binding throws, neither Deactivate nor
    // UnbindReferences runs; if Activate throws, only UnbindReferences does.
    bool bound = false;
    bool activated = false;
    InterfaceMapPtr map;
};

template <class Fn>
Fn EntryPoint(const BundleLibrary& library, const std::string& name) {
    void* symbol = library.Symbol(name);
    // Copies the address bit by bit, because a direct cast from an object pointer to a function
    // pointer is only conditionally supported in C++. The assertion makes sure both have the same
    // size.
    Fn fn;
    static_assert(sizeof(fn) == sizeof(symbol));
    std::memcpy(&fn, &symbol, sizeof(fn));
    return fn;
}

}  // namespace

ComponentServiceFactory::ComponentServiceFactory(
    std::shared_ptr<const ComponentDescription> description, std::shared_ptr<BundleData> bundle,
    std::shared_ptr<const ReferenceBinding> binding)
    : description_(std::move(description)),
      bundle_(std::move(bundle)),
      binding_(std::move(binding)) {}

InterfaceMapConstPtr ComponentServiceFactory::Create(const std::shared_ptr<BundleData>& consumer) {
    const BundleLibrary& library = bundle_->Library();
    const auto suffix = description_->EntryPointSuffix();
    const auto newInstance = EntryPoint<NewInstanceFn>(library, "NewInstance_" + suffix);
    const auto deleteInstance = EntryPoint<DeleteInstanceFn>(library, "DeleteInstance_" + suffix);

    ComponentInstance* instance = newInstance();
    if (!instance) {
        throw std::runtime_error("NewInstance_" + suffix + " of '" + bundle_->location +
                                 "' made no instance");
    }
    auto holder = std::make_shared<ComponentInstanceHolder>(deleteInstance, instance);
    auto context =
        std::make_shared<ComponentContextImpl>(description_, bundle_, consumer, binding_);
    try {
        instance->CreateInstanceAndBindReferences(context);
        holder->bound = true;
        instance->Activate();
        holder->activated = true;
    } catch (const ServiceUnavailable&) {
        return nullptr;
    }
    holder->map = instance->GetInterfaceMap();
    for (const auto& id : description_->interfaces) {
        if (!InterfaceOf(holder->map, id)) {
            throw std::runtime_error("component '" + description_->name + "' of '" +
                                     bundle_->location + "' does not provide the interface '" + id +
                                     "' its manifest names");
        }
    }
    return InterfaceMapConstPtr(holder, holder->map.get());
}

}  // namespace cppmicroservices::detail
