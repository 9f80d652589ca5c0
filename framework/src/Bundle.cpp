/*
 * Forwards Bundle calls to the shared BundleData behind d_. Data throws std::invalid_argument for
 * a handle that holds none, so the other methods need no null test of their own; Start and Stop go
 * on to the framework core.
 */
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>

#include "BundleData.hpp"
#include "FrameworkCore.hpp"

#include <stdexcept>

namespace cppmicroservices {

Bundle::Bundle(std::shared_ptr<detail::BundleData> data) noexcept : d_(std::move(data)) {}

const detail::BundleData& Bundle::Data() const {
    if (!d_) {
        throw std::invalid_argument("invalid Bundle object");
    }
    return *d_;
}

void Bundle::Start() {
    Data().Core()->Start(d_);
}

void Bundle::Stop() {
    Data().Core()->Stop(d_);
}

Bundle::State Bundle::GetState() const {
    return Data().state.load();
}

long Bundle::GetBundleId() const {
    return Data().id;
}

std::string Bundle::GetSymbolicName() const {
    return Data().symbolicName;
}

std::string Bundle::GetLocation() const {
    return Data().location;
}

// An inactive bundle yields an empty context instead of an exception.
BundleContext Bundle::GetBundleContext() const {
    return Data().IsActive() ? BundleContext(d_) : BundleContext();
}

}  // namespace cppmicroservices
