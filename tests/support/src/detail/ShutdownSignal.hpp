#pragma once

#include <fl/filesystem/UniqueFd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport::detail {

using fl::filesystem::UniqueFd;

/// A one-way "stop now" flag that both poll() loops (through an eventfd) and timed waits
/// (through a condition variable) can watch, so that shutdown cuts every wait short.
/// Distinct objects: safe. Shared objects: safe.
class ShutdownSignal {
public:
    /// @throws std::system_error when no eventfd can be created.
    ShutdownSignal();

    void trigger() noexcept;
    bool triggered() const noexcept { return triggered_.load(std::memory_order_acquire); }
    /// Readable once triggered; stays readable.
    int fd() const noexcept { return fd_.get(); }
    /// Waits for the given time unless triggered first. @return true when triggered.
    bool waitFor(std::chrono::nanoseconds duration) const;

private:
    UniqueFd fd_;
    std::atomic<bool> triggered_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace testsupport::detail
