/*
 * Gives a bundle its access to the framework: listing and installing bundles, and registering and
 * looking up services. Apart from the boolean test, the BundleContext methods here go through
 * Valid, which throws unless the bundle is active, and then work on the core or registry reached
 * from its BundleData. Service lookups return references first; GetServiceImpl later turns a
 * reference into the object for its interface.
 */
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceObjects.h>

#include "BundleData.hpp"
#include "FrameworkCore.hpp"

#include <algorithm>
#include <stdexcept>

namespace cppmicroservices {
namespace {

// The returned reference is borrowed from d, and the active state is checked only at the moment of
// the call.
detail::BundleData& Valid(const std::shared_ptr<detail::BundleData>& d) {
    if (!d) {
        throw std::runtime_error("invalid bundle context");
    }
    if (!d->IsActive()) {
        throw std::runtime_error("the bundle context of '" + d->symbolicName +
                                 "' is no longer valid: the bundle is not active");
    }
    return *d;
}

}  // namespace

// Tests the same conditions as Valid but reports them as false instead of throwing.
BundleContext::operator bool() const noexcept {
    return d_ && d_->IsActive();
}

Bundle BundleContext::GetBundle() const {
    Valid(d_);
    return Bundle(d_);
}

std::vector<Bundle> BundleContext::GetBundles() const {
    std::vector<Bundle> bundles;
    for (auto& data : Valid(d_).Core()->Bundles()) {
        bundles.emplace_back(std::move(data));
    }
    return bundles;
}

std::vector<Bundle> BundleContext::InstallBundles(const std::string& location) {
    std::vector<Bundle> bundles;
    for (auto& data : Valid(d_).Core()->Install(location)) {
        bundles.emplace_back(std::move(data));
    }
    return bundles;
}

ServiceRegistrationBase BundleContext::RegisterService(const InterfaceMapConstPtr& service,
                                                       const ServiceProperties& properties) {
    auto core = Valid(d_).Core();
    if (!service || service->empty()) {
        throw std::invalid_argument("cannot register a null or empty service");
    }
    std::vector<std::string> interfaces;
    // Checks every object before anything is registered, so a single null entry leaves the
    // registry untouched.
    for (const auto& [id, object] : *service) {
        if (!object) {
            throw std::invalid_argument("the service object for '" + id + "' is null");
        }
        interfaces.push_back(id);
    }
    // Makes the order of the interface names independent of the map's iteration order.
    std::sort(interfaces.begin(), interfaces.end());
    auto registration =
        core->Registry().Register(d_, std::move(interfaces), properties, service, nullptr);
    // Must follow Register, so that reconciling already finds the new service in the registry.
    core->Scr().Reconcile();
    return ServiceRegistrationBase(std::move(registration));
}

ServiceReferenceU BundleContext::GetServiceReference(const std::string& interfaceId) {
    const auto found = Valid(d_).Core()->Registry().Find(interfaceId);
    // No match is not an error: the caller gets an empty reference. With several matches, the
    // registry's first one is taken.
    if (found.empty()) {
        return {};
    }
    return ServiceReferenceBase(found.front(), interfaceId);
}

std::vector<ServiceReferenceU> BundleContext::GetServiceReferences(const std::string& interfaceId,
                                                                   const std::string& filter) {
    // A non-empty filter is refused rather than ignored, which would return services the caller
    // meant to exclude.
    if (!filter.empty()) {
        throw std::invalid_argument("service filters are not supported: " + filter);
    }
    std::vector<ServiceReferenceU> references;
    for (auto& registration : Valid(d_).Core()->Registry().Find(interfaceId)) {
        references.emplace_back(ServiceReferenceBase(std::move(registration), interfaceId));
    }
    return references;
}

// The context is checked first, so an inactive bundle gets std::runtime_error even when the
// reference is invalid as well.
void BundleContext::CheckReference(const ServiceReferenceBase& reference) const {
    Valid(d_);
    if (!reference) {
        throw std::invalid_argument("invalid service reference");
    }
}

// Asks the registration for the object on behalf of this bundle, then picks the pointer for the
// interface id the reference carries.
std::shared_ptr<void> BundleContext::GetServiceImpl(const ServiceReferenceBase& reference) const {
    CheckReference(reference);
    return detail::InterfaceOf(reference.GetRegistrationData()->GetServiceObject(d_, false),
                               reference.GetInterfaceId());
}

// Takes the same path as the context's lookup, but for consumer_ and with true as the second
// argument.
std::shared_ptr<void> ServiceObjectsBase::GetServiceImpl() const {
    if (!reference_) {
        throw std::invalid_argument("invalid service reference");
    }
    return detail::InterfaceOf(reference_.GetRegistrationData()->GetServiceObject(consumer_, true),
                               reference_.GetInterfaceId());
}

}  // namespace cppmicroservices
