/*
 * Gives a component instance its view of the framework: its properties, its own bundle, the
 * consumer's bundle and the services bound to its references. The bindings were fixed beforehand;
 * a lookup turns the registrations bound to a reference into service objects and caches the list.
 * Later lookups of the same name and type return that cached list.
 */
#include "ComponentContextImpl.hpp"

#include "BundleData.hpp"

namespace cppmicroservices::detail {

ComponentContextImpl::ComponentContextImpl(std::shared_ptr<const ComponentDescription> description,
                                           std::shared_ptr<BundleData> bundle,
                                           std::weak_ptr<BundleData> consumer,
                                           std::shared_ptr<const ReferenceBinding> binding)
    : description_(std::move(description)),
      bundle_(std::move(bundle)),
      consumer_(std::move(consumer)),
      binding_(std::move(binding)) {}

std::unordered_map<std::string, Any> ComponentContextImpl::GetProperties() const {
    return {{"component.name", description_->name}};
}

BundleContext ComponentContextImpl::GetBundleContext() const {
    return BundleContext(bundle_);
}

Bundle ComponentContextImpl::GetUsingBundle() const {
    return Bundle(consumer_.lock());
}

// A type the service lacks raises a plain runtime_error, which ComponentServiceFactory::Create
// lets through, whereas it turns ServiceUnavailable into a null result.
std::shared_ptr<void> ComponentContextImpl::Get(
    const std::shared_ptr<ServiceRegistrationData>& service, const std::string& name,
    const std::string& type) const {
    if (!service->Provides(type)) {
        throw std::runtime_error("reference '" + name + "' of component '" + description_->name +
                                 "' is bound to a service without the interface '" + type + "'");
    }
    return InterfaceOf(service->GetServiceObject(bundle_, false), type);
}

std::shared_ptr<void> ComponentContextImpl::LocateService(const std::string& name,
                                                          const std::string& type) const {
    auto services = LocateServices(name, type);
    return services.empty() ? nullptr : services.front();
}

std::vector<std::shared_ptr<void>> ComponentContextImpl::LocateServices(
    const std::string& name, const std::string& type) const {
    // A name that is undeclared or has no binding yields an empty list, even for a mandatory
    // reference; nothing is cached for it.
    const auto* reference = description_->FindReference(name);
    const auto bound = binding_->find(name);
    if (!reference || bound == binding_->end()) {
        return {};
    }
    // The type is part of the key because one reference asked for as two interfaces yields
    // different pointers.
    const auto key = std::make_pair(name, type);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = located_.find(key);
        if (it != located_.end()) {
            return it->second;
        }
    }
    // Getting a service may make a component instance: no lock of ours is held meanwhile.
    std::vector<std::shared_ptr<void>> services;
    for (const auto& registration : bound->second) {
        if (auto service = Get(registration, name, type)) {
            services.push_back(std::move(service));
        }
    }
    // An optional reference may end up with no services; that empty list is then cached like any
    // other.
    if (services.empty() && reference->mandatory) {
        throw ServiceUnavailable("every service bound to reference '" + name + "' is gone");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // If two threads got here for the same key, emplace keeps the first list and both return it;
    // the loser's services are dropped.
    return located_.emplace(key, std::move(services)).first->second;
}

}  // namespace cppmicroservices::detail
