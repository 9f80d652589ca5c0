/*
 * Gives bundles handles on a shared registration record. A reference pairs the record with an
 * interface name, and one without a record answers with empty values. The record outlives its
 * removal from the registry, so properties stay readable after unregistration, while GetBundle
 * turns empty.
 */
#include <cppmicroservices/ServiceReferenceBase.h>
#include <cppmicroservices/ServiceRegistration.h>

#include "BundleData.hpp"
#include "FrameworkCore.hpp"
#include "ServiceRegistrationData.hpp"

#include <stdexcept>

namespace cppmicroservices {

ServiceReferenceBase::ServiceReferenceBase(
    std::shared_ptr<detail::ServiceRegistrationData> registration, std::string interfaceId) noexcept
    : registration_(std::move(registration)), interfaceId_(std::move(interfaceId)) {}

Any ServiceReferenceBase::GetProperty(const std::string& key) const {
    if (!registration_) {
        return {};
    }
    // Needs no lock, because the properties are const once the registration is built.
    const auto it = registration_->properties.find(key);
    return it == registration_->properties.end() ? Any() : it->second;
}

std::vector<std::string> ServiceReferenceBase::GetPropertyKeys() const {
    std::vector<std::string> keys;
    if (registration_) {
        for (const auto& entry : registration_->properties) {
            keys.push_back(entry.first);
        }
    }
    return keys;
}

Bundle ServiceReferenceBase::GetBundle() const {
    if (!registration_ || !registration_->IsRegistered()) {
        return {};
    }
    return Bundle(registration_->bundle.lock());
}

bool ServiceReferenceBase::IsConvertibleTo(const std::string& interfaceId) const {
    return registration_ && registration_->Provides(interfaceId);
}

// Orders by service id alone, so references to one registration under different interfaces are
// equivalent in a sorted container. A reference without a registration counts as 0 and comes
// first, as ids start at 1.
bool ServiceReferenceBase::operator<(const ServiceReferenceBase& other) const noexcept {
    const long mine = registration_ ? registration_->id : 0;
    const long theirs = other.registration_ ? other.registration_->id : 0;
    return mine < theirs;
}

ServiceReferenceBase ServiceReferenceBase::Convert(const ServiceReferenceBase& other,
                                                   const std::string& interfaceId) {
    if (!other.IsConvertibleTo(interfaceId)) {
        return {};
    }
    return ServiceReferenceBase(other.registration_, interfaceId);
}

ServiceReferenceBase ServiceRegistrationBase::GetReference(const std::string& interfaceId) const {
    if (!registration_ || !registration_->IsRegistered()) {
        throw std::logic_error("the service is not registered");
    }
    // Register rejects an empty interface list, so front() exists. For interfaces A and B, an
    // empty id yields a reference for A.
    const auto& id = interfaceId.empty() ? registration_->interfaces.front() : interfaceId;
    if (!registration_->Provides(id)) {
        throw std::invalid_argument("the service is not registered under '" + id + "'");
    }
    return ServiceReferenceBase(registration_, id);
}

void ServiceRegistrationBase::Unregister() {
    if (!registration_) {
        throw std::logic_error("invalid service registration");
    }
    const auto bundle = registration_->bundle.lock();
    const auto core = bundle ? bundle->core.lock() : nullptr;
    // Without a reachable framework there is no list to update, so only the flag is cleared.
    // Either call returns true just once, which makes a second Unregister throw.
    const bool removed =
        core ? core->Registry().Remove(registration_) : registration_->MarkUnregistered();
    if (!removed) {
        throw std::logic_error("the service is already unregistered");
    }
    registration_->ReleaseObjects();
    // Comes after the removal, so components bound to this service see it as gone and are
    // unregistered or bound to a replacement.
    if (core) {
        core->Scr().Reconcile();
    }
}

}  // namespace cppmicroservices
