#ifndef CPPMICROSERVICES_SERVICEOBJECTS_H
#define CPPMICROSERVICES_SERVICEOBJECTS_H

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/ServiceReference.h>

#include <memory>

namespace cppmicroservices {

/// Untyped part of ServiceObjects.
class ServiceObjectsBase {
public:
    ServiceObjectsBase(ServiceObjectsBase&&) noexcept = default;
    ServiceObjectsBase& operator=(ServiceObjectsBase&&) noexcept = default;
    ServiceObjectsBase(const ServiceObjectsBase&) = delete;
    ServiceObjectsBase& operator=(const ServiceObjectsBase&) = delete;

protected:
    ServiceObjectsBase(std::shared_ptr<detail::BundleData> consumer,
                       ServiceReferenceBase reference) noexcept
        : consumer_(std::move(consumer)), reference_(std::move(reference)) {}
    ~ServiceObjectsBase() = default;

    std::shared_ptr<void> GetServiceImpl() const;
    const ServiceReferenceBase& GetReferenceImpl() const noexcept { return reference_; }

private:
    std::shared_ptr<detail::BundleData> consumer_;
    ServiceReferenceBase reference_;
};

/// Service objects of one service for one consumer bundle. For a prototype-scope service every
/// GetService makes a new object, released when the last copy of its shared_ptr is dropped;
/// for other scopes it yields the same object as BundleContext::GetService.
/// Distinct objects: safe. Shared objects: safe.
template <class S>
class ServiceObjects : public ServiceObjectsBase {
public:
    /// Null when the service is no longer registered.
    /// @throws std::runtime_error when the service's component cannot be created (the library
    ///         cannot be loaded, an entry point is missing), or what the component throws.
    std::shared_ptr<S> GetService() const { return std::static_pointer_cast<S>(GetServiceImpl()); }

    ServiceReference<S> GetServiceReference() const { return GetReferenceImpl(); }

private:
    friend class BundleContext;
    ServiceObjects(std::shared_ptr<detail::BundleData> consumer,
                   const ServiceReference<S>& reference) noexcept
        : ServiceObjectsBase(std::move(consumer), reference) {}
};

}  // namespace cppmicroservices

#endif
