#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

/// A gate that threads wait at until a test opens it, once and for good: to hold a server's
/// handler until the test lets the transfer end, or to release threads at once so that they
/// contend. The wait is bounded, so that a test that never opens the gate fails instead of
/// hanging.
/// Distinct objects: safe. Shared objects: safe.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    /// Waits until the gate is open or the bound has passed. @return whether it is open.
    bool pass(std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return open_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
};

/// Runs body(0) ... body(threads - 1) on threads of their own, released at once by a gate so
/// that they contend, and waits for all of them.
inline void runTogether(int threads, const std::function<void(int)>& body) {
    Gate start;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&start, &body, t] {
            start.pass();
            body(t);
        });
    }
    start.open();
    for (auto& worker : workers) {
        worker.join();
    }
}

}  // namespace testsupport
