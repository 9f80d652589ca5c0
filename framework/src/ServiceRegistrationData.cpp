/*
 * Hands out a service's object, either the fixed one given at registration or one that a factory
 * makes on request. Factory objects are cached weakly: consumers own them, and once the last one
 * lets go the next request makes a new object. Requests copy the pointers under a lock and call
 * the factory after dropping it, so a factory in use survives a concurrent ReleaseObjects.
 */
#include "ServiceRegistrationData.hpp"

#include "BundleData.hpp"

#include <cppmicroservices/Constants.h>

#include <algorithm>

namespace cppmicroservices::detail {
namespace {

std::string ScopeOf(const ServiceProperties& properties) {
    const auto it = properties.find(Constants::SERVICE_SCOPE);
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a scope
    // that is not a std::string counts as singleton.
    const auto* scope = it == properties.end() ? nullptr : any_cast<std::string>(&it->second);
    return scope ? *scope : Constants::SCOPE_SINGLETON;
}

int RankingOf(const ServiceProperties& properties) {
    const auto it = properties.find(Constants::SERVICE_RANKING);
    // Only an int counts: a ranking stored as long 5 is read as 0.
    const auto* ranking = it == properties.end() ? nullptr : any_cast<int>(&it->second);
    return ranking ? *ranking : 0;
}

}  // namespace

ServiceRegistrationData::ServiceRegistrationData(
    long serviceId, const std::shared_ptr<BundleData>& owner, std::vector<std::string> interfaceIds,
    ServiceProperties props, InterfaceMapConstPtr service, std::shared_ptr<ServiceFactory> factory)
    : id(serviceId),
      bundleId(owner->id),
      bundle(owner),
      interfaces(std::move(interfaceIds)),
      properties(std::move(props)),
      scope(ScopeOf(properties)),
      ranking(RankingOf(properties)),
      service_(std::move(service)),
      factory_(std::move(factory)) {}

bool ServiceRegistrationData::Provides(const std::string& interfaceId) const {
    return std::find(interfaces.begin(), interfaces.end(), interfaceId) != interfaces.end();
}

// The locals are declared outside the locked blocks, so the destructors they trigger run after
// both mutexes are released.
void ServiceRegistrationData::ReleaseObjects() noexcept {
    InterfaceMapConstPtr service;
    std::shared_ptr<ServiceFactory> factory;
    std::map<long, std::shared_ptr<CacheSlot>> cache;
    {
        std::lock_guard<std::mutex> lock(objectMutex_);
        service.swap(service_);
        factory.swap(factory_);
    }
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        cache.swap(cache_);
    }
}

InterfaceMapConstPtr ServiceRegistrationData::GetServiceObject(
    const std::shared_ptr<BundleData>& consumer, bool newPrototype) {
    if (!IsRegistered()) {
        return nullptr;
    }
    InterfaceMapConstPtr service;
    std::shared_ptr<ServiceFactory> factory;
    {
        std::lock_guard<std::mutex> lock(objectMutex_);
        service = service_;
        factory = factory_;
    }
    // After ReleaseObjects both pointers are null, so a request that passed the registered check
    // just before the removal gets null here.
    if (!factory) {
        return service;
    }
    if (newPrototype && scope == Constants::SCOPE_PROTOTYPE) {
        return factory->Create(consumer);
    }
    // For consumers 3 and 4, singleton scope shares the slot -1, while the other scopes use slots
    // 3 and 4.
    const long key = scope == Constants::SCOPE_SINGLETON ? -1 : consumer->id;
    std::shared_ptr<CacheSlot> slot;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        auto& entry = cache_[key];
        if (!entry) {
            entry = std::make_shared<CacheSlot>();
        }
        slot = entry;
    }
    // The slot's lock makes concurrent first requests share one object; it is not a registry
    // lock, and the object's release never takes it.
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (auto object = slot->object.lock()) {
        return object;
    }
    // If the factory returns null or throws, the slot stays empty and the next request tries
    // again.
    auto object = factory->Create(consumer);
    slot->object = object;
    return object;
}

std::shared_ptr<void> InterfaceOf(const InterfaceMapConstPtr& object,
                                  const std::string& interfaceId) {
    if (!object) {
        return nullptr;
    }
    const auto it = object->find(interfaceId);
    if (it == object->end() || !it->second) {
        return nullptr;
    }
    return std::shared_ptr<void>(object, it->second.get());
}

}  // namespace cppmicroservices::detail
