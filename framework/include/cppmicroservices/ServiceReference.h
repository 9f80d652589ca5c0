#ifndef CPPMICROSERVICES_SERVICEREFERENCE_H
#define CPPMICROSERVICES_SERVICEREFERENCE_H

#include <cppmicroservices/GlobalConfig.h>

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReferenceBase.h>

#include <type_traits>

namespace cppmicroservices {

/// A reference to a service registered under the interface S (void: any interface).
/// Distinct objects: safe. Shared objects: safe.
template <class S>
class ServiceReference : public ServiceReferenceBase {
public:
    using ServiceType = S;

    ServiceReference() noexcept = default;
    /// Invalid when the referenced service is not registered under S.
    ServiceReference(const ServiceReferenceBase& base)  // NOLINT: implicit as in the framework
        : ServiceReferenceBase(std::is_void_v<S> ? base
                                                 : Convert(base, us_service_interface_iid<S>())) {}
};

using ServiceReferenceU = ServiceReference<void>;

}  // namespace cppmicroservices

#endif
