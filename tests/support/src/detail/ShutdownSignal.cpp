/*
 * Sets one flag and wakes two kinds of waiters: timed waits through the condition variable, poll()
 * loops through the eventfd.
 */
#include "detail/ShutdownSignal.hpp"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace testsupport::detail {

ShutdownSignal::ShutdownSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void ShutdownSignal::trigger() noexcept {
    {
        // Without the mutex the flag could change between a waiter's check and its sleep, and the
        // wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        if (triggered_.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
    }
    changed_.notify_all();
    // Nothing here reads the counter back, so the descriptor stays readable.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

bool ShutdownSignal::waitFor(std::chrono::nanoseconds duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return triggered(); });
}

}  // namespace testsupport::detail
