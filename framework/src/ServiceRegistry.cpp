/*
 * Holds the list of live registrations of a framework. Remove and RemoveAll take entries out and
 * clear their registered flag under the same lock. Find returns a snapshot, so an entry may be
 * unregistered by the time the caller uses it.
 */
#include "ServiceRegistry.hpp"

#include "BundleData.hpp"

#include <cppmicroservices/Constants.h>

#include <algorithm>
#include <stdexcept>

namespace cppmicroservices::detail {

std::shared_ptr<ServiceRegistrationData> ServiceRegistry::Register(
    const std::shared_ptr<BundleData>& bundle, std::vector<std::string> interfaces,
    ServiceProperties properties, InterfaceMapConstPtr service,
    std::shared_ptr<ServiceFactory> factory) {
    if (interfaces.empty() ||
        std::any_of(interfaces.begin(), interfaces.end(), [](auto& i) { return i.empty(); })) {
        throw std::invalid_argument("a service needs at least one non-empty interface name");
    }
    properties[Constants::OBJECTCLASS] = interfaces;
    // Keeps a scope that the caller chose, whereas the interface list and the id overwrite any
    // value given.
    properties.try_emplace(Constants::SERVICE_SCOPE, Constants::SCOPE_SINGLETON);
    std::lock_guard<std::mutex> lock(mutex_);
    const long id = nextId_++;
    // Must be set before construction, since the registration's properties are const afterwards.
    properties[Constants::SERVICE_ID] = id;
    services_.push_back(std::make_shared<ServiceRegistrationData>(
        id, bundle, std::move(interfaces), std::move(properties), std::move(service),
        std::move(factory)));
    return services_.back();
}

// Matches by pointer identity. When several threads remove one registration, a single caller gets
// true and has the duty to release its objects.
bool ServiceRegistry::Remove(const std::shared_ptr<ServiceRegistrationData>& registration) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(services_.begin(), services_.end(), registration);
    if (it == services_.end()) {
        return false;
    }
    services_.erase(it);
    registration->MarkUnregistered();
    return true;
}

std::vector<std::shared_ptr<ServiceRegistrationData>> ServiceRegistry::RemoveAll(long bundleId) {
    std::vector<std::shared_ptr<ServiceRegistrationData>> removed;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto first = std::stable_partition(services_.begin(), services_.end(),
                                             [&](auto& s) { return s->bundleId != bundleId; });
    for (auto it = first; it != services_.end(); ++it) {
        (*it)->MarkUnregistered();
        // Moving leaves null pointers in the tail, which the erase below drops; the flag must
        // therefore be cleared first.
        removed.push_back(std::move(*it));
    }
    services_.erase(first, services_.end());
    return removed;
}

std::vector<std::shared_ptr<ServiceRegistrationData>> ServiceRegistry::Find(
    const std::string& interfaceId) const {
    std::vector<std::shared_ptr<ServiceRegistrationData>> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& service : services_) {
            if (service->Provides(interfaceId)) {
                found.push_back(service);
            }
        }
    }
    // Needs no lock, as ranking and id are const. Ranking 0 with id 1, ranking 5 with id 7 and
    // ranking 5 with id 3 come out as ids 3, 7, 1.
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) {
        return a->ranking != b->ranking ? a->ranking > b->ranking : a->id < b->id;
    });
    return found;
}

}  // namespace cppmicroservices::detail
