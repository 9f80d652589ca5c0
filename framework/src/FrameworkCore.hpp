#ifndef CPPMICROSERVICES_STANDIN_FRAMEWORKCORE_HPP
#define CPPMICROSERVICES_STANDIN_FRAMEWORKCORE_HPP

#include "BundleData.hpp"
#include "ScrRuntime.hpp"
#include "ServiceRegistry.hpp"

#include <cppmicroservices/FrameworkEvent.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cppmicroservices::detail {

/// One framework instance: its bundles, service registry and Declarative-Services runtime.
///
/// Locks, outer first: the system bundle's lifecycle lock, a bundle's lifecycle lock, the
/// runtime's lock, the registry's lock; the bundle list's lock is taken alone.
/// Distinct objects: safe. Shared objects: safe.
class FrameworkCore : public std::enable_shared_from_this<FrameworkCore> {
public:
    /// The system bundle of a new framework; it owns the framework.
    static std::shared_ptr<BundleData> Create();

    ServiceRegistry& Registry() noexcept { return registry_; }
    ScrRuntime& Scr() noexcept { return scr_; }

    std::vector<std::shared_ptr<BundleData>> Install(const std::string& location);
    /// The system bundle first, then the others in install order.
    std::vector<std::shared_ptr<BundleData>> Bundles() const;

    void Init();
    void Start(const std::shared_ptr<BundleData>& bundle);
    void Stop(const std::shared_ptr<BundleData>& bundle);
    FrameworkEvent::Type WaitForStop(std::chrono::milliseconds timeout);

private:
    FrameworkCore() = default;

    void SetSystemState(Bundle::State state);
    std::shared_ptr<BundleData> System() const;
    void StopFramework(BundleData& system);

    mutable std::mutex mutex_;  // bundles_, nextBundleId_, and waits for the system state
    std::condition_variable systemStateChanged_;
    std::vector<std::shared_ptr<BundleData>> bundles_;
    long nextBundleId_ = 1;
    std::weak_ptr<BundleData> system_;
    // Declared before the runtime that refers to it.
    ServiceRegistry registry_;
    ScrRuntime scr_{registry_};
};

}  // namespace cppmicroservices::detail

#endif
