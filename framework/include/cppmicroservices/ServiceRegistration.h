#ifndef CPPMICROSERVICES_SERVICEREGISTRATION_H
#define CPPMICROSERVICES_SERVICEREGISTRATION_H

#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/ServiceReference.h>

#include <memory>
#include <string>

namespace cppmicroservices {

/// The registering side's handle to a registered service.
/// Distinct objects: safe. Shared objects: safe.
class ServiceRegistrationBase {
public:
    ServiceRegistrationBase() noexcept = default;
    /// Used by the framework.
    explicit ServiceRegistrationBase(
        std::shared_ptr<detail::ServiceRegistrationData> registration) noexcept
        : registration_(std::move(registration)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(registration_); }

    /// A reference seen as interfaceId ("" for the first registered interface).
    /// @throws std::logic_error when the service is already unregistered or this is invalid.
    ServiceReferenceBase GetReference(const std::string& interfaceId = std::string()) const;

    /// Removes the service from the registry; consumers keep the objects they hold.
    /// @throws std::logic_error when already unregistered or invalid.
    void Unregister();

protected:
    std::shared_ptr<detail::ServiceRegistrationData> registration_;
};

template <class I1, class... Interfaces>
class ServiceRegistration : public ServiceRegistrationBase {
public:
    ServiceRegistration() noexcept = default;
    explicit ServiceRegistration(const ServiceRegistrationBase& base) noexcept
        : ServiceRegistrationBase(base) {}

    template <class I = I1>
    ServiceReference<I> GetReference() const {
        return ServiceRegistrationBase::GetReference(us_service_interface_iid<I>());
    }
};

}  // namespace cppmicroservices

#endif
