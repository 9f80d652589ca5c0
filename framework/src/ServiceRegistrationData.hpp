#ifndef CPPMICROSERVICES_STANDIN_SERVICEREGISTRATIONDATA_HPP
#define CPPMICROSERVICES_STANDIN_SERVICEREGISTRATIONDATA_HPP

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceProperties.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cppmicroservices::detail {

struct BundleData;

/// Makes service objects on demand. The returned map's owner releases the object when the
/// last pointer to it is dropped, on whichever thread that happens.
class ServiceFactory {
public:
    virtual ~ServiceFactory() = default;
    /// Null when the object cannot be made because a service it needs is going away.
    virtual InterfaceMapConstPtr Create(const std::shared_ptr<BundleData>& consumer) = 0;
};

/// One registered service. Immutable after construction except for the registered flag and
/// the cache of shared service objects.
/// Distinct objects: safe. Shared objects: safe.
class ServiceRegistrationData {
public:
    ServiceRegistrationData(long id, const std::shared_ptr<BundleData>& bundle,
                            std::vector<std::string> interfaces, ServiceProperties properties,
                            InterfaceMapConstPtr service, std::shared_ptr<ServiceFactory> factory);

    const long id;
    const long bundleId;
    const std::weak_ptr<BundleData> bundle;
    const std::vector<std::string> interfaces;
    const ServiceProperties properties;
    const std::string scope;
    const int ranking;

    bool IsRegistered() const noexcept { return registered_.load(); }
    /// False when it already was unregistered.
    bool MarkUnregistered() noexcept { return registered_.exchange(false); }
    bool Provides(const std::string& interfaceId) const;

    /// Drops the registry's hold on the service object or factory; called once unregistered,
    /// with no framework lock held, since it may run the object's destructor.
    void ReleaseObjects() noexcept;

    /// The service object for consumer: shared per framework (singleton scope) or per consumer
    /// bundle (bundle and prototype scope), or a new one when newPrototype is set and the scope
    /// is prototype. Null once unregistered. Calls into the factory without any registry lock.
    InterfaceMapConstPtr GetServiceObject(const std::shared_ptr<BundleData>& consumer,
                                          bool newPrototype);

private:
    struct CacheSlot {
        std::mutex mutex;  // held while the factory makes the slot's object
        std::weak_ptr<const InterfaceMap> object;
    };

    std::atomic<bool> registered_{true};
    std::mutex objectMutex_;  // guards service_ and factory_
    InterfaceMapConstPtr service_;
    std::shared_ptr<ServiceFactory> factory_;
    std::mutex cacheMutex_;
    std::map<long, std::shared_ptr<CacheSlot>> cache_;
};

/// The entry for interfaceId of a service object, sharing ownership of the whole object.
std::shared_ptr<void> InterfaceOf(const InterfaceMapConstPtr& object,
                                  const std::string& interfaceId);

}  // namespace cppmicroservices::detail

#endif
