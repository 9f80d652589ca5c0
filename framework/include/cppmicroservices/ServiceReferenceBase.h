#ifndef CPPMICROSERVICES_SERVICEREFERENCEBASE_H
#define CPPMICROSERVICES_SERVICEREFERENCEBASE_H

#include <cppmicroservices/Any.h>
#include <cppmicroservices/GlobalConfig.h>

#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

class Bundle;
namespace detail {
class ServiceRegistrationData;
}

/// A reference to one registered service, seen through one of its interface names. Stays
/// valid (operator bool) after the service is unregistered; GetService then yields null.
/// An invalid reference is spelled ServiceReferenceU() or ServiceReference<S>(): the untyped
/// base has no public default constructor.
/// Distinct objects: safe. Shared objects: safe.
class ServiceReferenceBase {
public:
    /// Used by the framework.
    ServiceReferenceBase(std::shared_ptr<detail::ServiceRegistrationData> registration,
                         std::string interfaceId) noexcept;

    explicit operator bool() const noexcept { return static_cast<bool>(registration_); }

    /// The property's value, or an empty Any for an unknown key or an invalid reference.
    Any GetProperty(const std::string& key) const;
    std::vector<std::string> GetPropertyKeys() const;
    /// The registering bundle; invalid once the service is unregistered.
    Bundle GetBundle() const;
    /// The interface name this reference stands for ("" for an untyped reference).
    std::string GetInterfaceId() const { return interfaceId_; }
    bool IsConvertibleTo(const std::string& interfaceId) const;

    bool operator==(const ServiceReferenceBase& other) const noexcept {
        return registration_ == other.registration_;
    }
    /// Orders by service id, for use as a key.
    bool operator<(const ServiceReferenceBase& other) const noexcept;

    const std::shared_ptr<detail::ServiceRegistrationData>& GetRegistrationData() const noexcept {
        return registration_;
    }

protected:
    /// The same service seen as interfaceId, or an invalid reference when it lacks it.
    static ServiceReferenceBase Convert(const ServiceReferenceBase& other,
                                        const std::string& interfaceId);

private:
    template <class S>
    friend class ServiceReference;
    friend class BundleContext;
    friend class ServiceRegistrationBase;

    ServiceReferenceBase() noexcept = default;

    std::shared_ptr<detail::ServiceRegistrationData> registration_;
    std::string interfaceId_;
};

}  // namespace cppmicroservices

#endif
