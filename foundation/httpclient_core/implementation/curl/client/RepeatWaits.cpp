#include "curl/client/RepeatWaits.hpp"

namespace foundation::httpclient_core::curl {

bool RepeatWaits::waitUntil(std::chrono::steady_clock::time_point until) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t began = generation_;
    return !changed_.wait_until(lock, until, [&] { return generation_ != began; });
}

void RepeatWaits::interrupt() noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    } catch (...) {
        return;  // a lock that fails: the waits end at their time
    }
    changed_.notify_all();
}

}  // namespace foundation::httpclient_core::curl
