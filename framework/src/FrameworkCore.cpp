#include "FrameworkCore.hpp"

#include "BundleArchive.hpp"
#include "ComponentDescription.hpp"

#include <algorithm>
#include <stdexcept>

namespace cppmicroservices::detail {

// The system bundle owns the core and the core refers back to it only weakly, so there is no
// ownership cycle: when the last handle to the system bundle goes, so does the core.
std::shared_ptr<BundleData> FrameworkCore::Create() {
    std::shared_ptr<FrameworkCore> core(new FrameworkCore());
    auto system = std::make_shared<BundleData>();
    system->id = 0;
    system->symbolicName = "system_bundle";
    system->location = "System Bundle";
    system->core = core;
    system->ownedCore = core;
    core->system_ = system;
    return system;
}

std::shared_ptr<BundleData> FrameworkCore::System() const {
    auto system = system_.lock();
    if (!system) {
        throw std::runtime_error("the framework is being destroyed");
    }
    return system;
}

// The state is atomic, yet it is changed under mutex_ so that WaitForStop cannot miss the
// notification between testing the state and going to sleep. Callers must not hold mutex_.
void FrameworkCore::SetSystemState(Bundle::State state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        System()->state = state;
    }
    systemStateChanged_.notify_all();
}

std::vector<std::shared_ptr<BundleData>> FrameworkCore::Install(const std::string& location) {
    // Reads the manifests before taking the lock, so other callers do not wait for it.
    auto manifests = ReadBundleManifests(location);
    std::vector<std::shared_ptr<BundleData>> installed;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checks all manifests before adding any bundle, so a name conflict leaves the list unchanged.
    // The same name from the same location is no conflict.
    for (const auto& manifest : manifests) {
        const auto existing = std::find_if(bundles_.begin(), bundles_.end(), [&](auto& b) {
            return b->symbolicName == manifest.symbolicName;
        });
        if (existing != bundles_.end() && (*existing)->location != location) {
            throw std::runtime_error("bundle '" + manifest.symbolicName + "' of '" + location +
                                     "' is already installed from '" + (*existing)->location + "'");
        }
    }
    for (auto& manifest : manifests) {
        // Searches again because this loop itself adds bundles. A bundle already installed from
        // this location is returned as it is, with its old id and state.
        const auto existing = std::find_if(bundles_.begin(), bundles_.end(), [&](auto& b) {
            return b->symbolicName == manifest.symbolicName;
        });
        if (existing != bundles_.end()) {
            installed.push_back(*existing);
            continue;
        }
        auto bundle = std::make_shared<BundleData>();
        bundle->id = nextBundleId_++;
        bundle->symbolicName = manifest.symbolicName;
        bundle->location = location;
        bundle->manifest = std::move(manifest.manifest);
        bundle->core = weak_from_this();
        bundles_.push_back(bundle);
        installed.push_back(std::move(bundle));
    }
    return installed;
}

std::vector<std::shared_ptr<BundleData>> FrameworkCore::Bundles() const {
    std::vector<std::shared_ptr<BundleData>> all{System()};
    std::lock_guard<std::mutex> lock(mutex_);
    all.insert(all.end(), bundles_.begin(), bundles_.end());
    return all;
}

void FrameworkCore::Init() {
    auto system = System();
    std::lock_guard<std::mutex> lifecycle(system->lifecycleMutex);
    // STARTING already counts as active, so bundles can be started after Init, before the
    // framework itself is started. On an active framework Init changes nothing.
    if (!system->IsActive()) {
        SetSystemState(Bundle::STATE_STARTING);
    }
}

void FrameworkCore::Start(const std::shared_ptr<BundleData>& bundle) {
    auto system = System();
    if (bundle == system) {
        std::lock_guard<std::mutex> lifecycle(system->lifecycleMutex);
        SetSystemState(Bundle::STATE_ACTIVE);
        return;
    }
    if (!system->IsActive()) {
        throw std::logic_error("cannot start bundle '" + bundle->symbolicName +
                               "': the framework is not running");
    }
    std::lock_guard<std::mutex> lifecycle(bundle->lifecycleMutex);
    if (bundle->state == Bundle::STATE_ACTIVE) {
        return;
    }
    // Parsed before the state changes, so an invalid "scr" section throws and leaves the bundle in
    // its former state.
    auto components = ParseComponentDescriptions(bundle->manifest, bundle->location);
    bundle->state = Bundle::STATE_ACTIVE;
    scr_.AddBundle(bundle, std::move(components));
}

void FrameworkCore::Stop(const std::shared_ptr<BundleData>& bundle) {
    auto system = System();
    if (bundle == system) {
        StopFramework(*system);
        return;
    }
    std::lock_guard<std::mutex> lifecycle(bundle->lifecycleMutex);
    if (bundle->state != Bundle::STATE_ACTIVE) {
        return;
    }
    bundle->state = Bundle::STATE_STOPPING;
    scr_.StopBundle(bundle->id);
    bundle->state = Bundle::STATE_RESOLVED;
}

void FrameworkCore::StopFramework(BundleData& system) {
    std::lock_guard<std::mutex> lifecycle(system.lifecycleMutex);
    if (!system.IsActive()) {
        return;
    }
    SetSystemState(Bundle::STATE_STOPPING);
    std::vector<std::shared_ptr<BundleData>> bundles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes a copy in reverse order of installation, so that mutex_ is not held while the
        // bundles stop. With bundles 1, 2 and 3 installed in that order, 3 stops first.
        bundles.assign(bundles_.rbegin(), bundles_.rend());
    }
    for (const auto& bundle : bundles) {
        Stop(bundle);
    }
    scr_.StopBundle(system.id);
    SetSystemState(Bundle::STATE_RESOLVED);
}

FrameworkEvent::Type FrameworkCore::WaitForStop(std::chrono::milliseconds timeout) {
    auto system = System();
    std::unique_lock<std::mutex> lock(mutex_);
    // STOPPING still counts as active, so waiters wake for good only at RESOLVED, after all
    // bundles in the copied list were stopped. A framework that was never started meets the
    // condition at once.
    const auto stopped = [&] { return !system->IsActive(); };
    // Zero means no time limit; a negative timeout tests the condition and returns without
    // waiting.
    if (timeout.count() == 0) {
        systemStateChanged_.wait(lock, stopped);
    } else if (!systemStateChanged_.wait_for(lock, timeout, stopped)) {
        return FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT;
    }
    return FrameworkEvent::FRAMEWORK_STOPPED;
}

}  // namespace cppmicroservices::detail
