#ifndef CPPMICROSERVICES_STANDIN_BUNDLEDATA_HPP
#define CPPMICROSERVICES_STANDIN_BUNDLEDATA_HPP

#include "BundleLibrary.hpp"

#include <cppmicroservices/Bundle.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace cppmicroservices::detail {

class FrameworkCore;

/// The framework's record of one bundle. Ordinary bundles point weakly at their framework,
/// which owns them; the system bundle owns its framework, so that a host's Framework handle
/// keeps everything alive.
struct BundleData {
    long id = 0;
    std::string symbolicName;
    std::string location;
    nlohmann::json manifest;
    std::weak_ptr<FrameworkCore> core;
    std::shared_ptr<FrameworkCore> ownedCore;  // set for the system bundle only
    std::atomic<Bundle::State> state{Bundle::STATE_INSTALLED};
    std::mutex lifecycleMutex;  // serialises Start and Stop of this bundle

    /// @throws std::runtime_error when the framework no longer exists.
    std::shared_ptr<FrameworkCore> Core() const;

    /// The bundle's library, loaded on first use and kept loaded (BundleLibrary).
    /// @throws std::runtime_error when it cannot be loaded.
    const BundleLibrary& Library() const { return BundleLibrary::Load(location); }

    bool IsActive() const noexcept {
        const auto s = state.load();
        return s == Bundle::STATE_ACTIVE || s == Bundle::STATE_STARTING ||
               s == Bundle::STATE_STOPPING;
    }
};

}  // namespace cppmicroservices::detail

#endif
