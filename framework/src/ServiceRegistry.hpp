#ifndef CPPMICROSERVICES_STANDIN_SERVICEREGISTRY_HPP
#define CPPMICROSERVICES_STANDIN_SERVICEREGISTRY_HPP

#include "ServiceRegistrationData.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cppmicroservices::detail {

/// The registered services of one framework. Its lock guards only the list: no bundle or host
/// code runs under it, and removed registrations are handed back so that the caller releases
/// their objects after dropping its own locks.
/// Distinct objects: safe. Shared objects: safe.
class ServiceRegistry {
public:
    /// Registers service (a plain object) or factory under interfaces; adds "service.id",
    /// "objectclass" and a default "service.scope" to properties.
    /// @throws std::invalid_argument for no interfaces or an empty interface name.
    std::shared_ptr<ServiceRegistrationData> Register(const std::shared_ptr<BundleData>& bundle,
                                                      std::vector<std::string> interfaces,
                                                      ServiceProperties properties,
                                                      InterfaceMapConstPtr service,
                                                      std::shared_ptr<ServiceFactory> factory);

    /// True when registration was registered and is now removed.
    bool Remove(const std::shared_ptr<ServiceRegistrationData>& registration);
    /// Removes every service of the bundle and returns them.
    std::vector<std::shared_ptr<ServiceRegistrationData>> RemoveAll(long bundleId);

    /// The services registered under interfaceId, best first: highest ranking, then lowest id.
    std::vector<std::shared_ptr<ServiceRegistrationData>> Find(
        const std::string& interfaceId) const;

private:
    mutable std::mutex mutex_;
    long nextId_ = 1;
    std::vector<std::shared_ptr<ServiceRegistrationData>> services_;
};

}  // namespace cppmicroservices::detail

#endif
