#ifndef CPPMICROSERVICES_BUNDLECONTEXT_H
#define CPPMICROSERVICES_BUNDLECONTEXT_H

#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceRegistration.h>

#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

// Only declared, as in the framework: users of bundles or of GetServiceObjects include
// Bundle.h or ServiceObjects.h themselves.
class Bundle;
template <class S>
class ServiceObjects;
namespace detail {
struct BundleData;
}

/// A bundle's view of the framework: installing bundles and registering, finding and getting
/// services. Valid while its bundle is active; every operation on an invalid context throws
/// std::runtime_error.
/// Distinct objects: safe. Shared objects: safe.
class BundleContext {
public:
    BundleContext() noexcept = default;
    /// Used by the framework.
    explicit BundleContext(std::shared_ptr<detail::BundleData> bundle) noexcept
        : d_(std::move(bundle)) {}

    explicit operator bool() const noexcept;
    bool operator==(const BundleContext& other) const noexcept { return d_ == other.d_; }

    Bundle GetBundle() const;
    std::vector<Bundle> GetBundles() const;

    /// Installs one bundle per top-level folder of the archive embedded in the library at
    /// location (an absolute path). Installing the same location again yields the same bundles.
    /// @throws std::runtime_error when the file is missing or unreadable,
    ///         when it holds no archive, a manifest is malformed, or a symbolic name is taken.
    std::vector<Bundle> InstallBundles(const std::string& location);

    /// Registers impl under I1 and Interfaces with the given properties; "service.scope"
    /// defaults to "singleton".
    template <class I1, class... Interfaces, class Impl>
    ServiceRegistration<I1, Interfaces...> RegisterService(
        const std::shared_ptr<Impl>& impl, const ServiceProperties& properties = {}) {
        InterfaceMapConstPtr service = MakeInterfaceMap<I1, Interfaces...>(impl);
        return ServiceRegistration<I1, Interfaces...>(RegisterService(service, properties));
    }
    /// @throws std::invalid_argument for a null or empty interface map.
    ServiceRegistrationBase RegisterService(const InterfaceMapConstPtr& service,
                                            const ServiceProperties& properties = {});

    /// The best service for S (highest "service.ranking", then lowest "service.id"), or an
    /// invalid reference when there is none.
    template <class S>
    ServiceReference<S> GetServiceReference() {
        return GetServiceReference(us_service_interface_iid<S>());
    }
    ServiceReferenceU GetServiceReference(const std::string& interfaceId);

    /// Every service registered under S, best first.
    /// @throws std::invalid_argument for a non-empty filter (filters are not supported).
    template <class S>
    std::vector<ServiceReference<S>> GetServiceReferences(const std::string& filter = {}) {
        std::vector<ServiceReference<S>> result;
        for (const auto& ref : GetServiceReferences(us_service_interface_iid<S>(), filter)) {
            result.emplace_back(ref);
        }
        return result;
    }
    std::vector<ServiceReferenceU> GetServiceReferences(const std::string& interfaceId,
                                                        const std::string& filter);

    /// The service object for this context's bundle (one per bundle for bundle and prototype
    /// scope, one for all for singleton scope), kept alive by the returned pointer; null when
    /// the service is no longer registered.
    /// @throws std::invalid_argument for an invalid reference; what ServiceObjects::GetService
    ///         throws.
    template <class S>
    std::shared_ptr<S> GetService(const ServiceReference<S>& reference) {
        return std::static_pointer_cast<S>(GetServiceImpl(reference));
    }

    /// @throws std::invalid_argument for an invalid reference.
    template <class S>
    ServiceObjects<S> GetServiceObjects(const ServiceReference<S>& reference) {
        CheckReference(reference);
        return ServiceObjects<S>(d_, reference);
    }

private:
    std::shared_ptr<void> GetServiceImpl(const ServiceReferenceBase& reference) const;
    void CheckReference(const ServiceReferenceBase& reference) const;

    std::shared_ptr<detail::BundleData> d_;
};

}  // namespace cppmicroservices

#endif
