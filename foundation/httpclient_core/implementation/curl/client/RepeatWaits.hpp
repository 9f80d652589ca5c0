#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace foundation::httpclient_core::curl {

/// Where the synchronous requests of one client wait between their attempts: on their own
/// callers' threads, which are theirs to spend, but ended early by a cancel-all or the client's
/// teardown, so that neither leaves a caller waiting out its back-off.
/// Distinct objects: safe. Shared objects: safe.
class RepeatWaits {
public:
    /// Waits until the time. @return false when interrupt() was called meanwhile.
    bool waitUntil(std::chrono::steady_clock::time_point until) const;
    /// Ends every wait that began before the call.
    void interrupt() noexcept;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;
};

}  // namespace foundation::httpclient_core::curl
