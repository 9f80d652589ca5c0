#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace testsupport {

/// The requests a server has received, in the order their heads arrived, added to by its
/// serving threads and read by the test. It has a lock of its own: nothing else a server keeps
/// changes together with it.
/// Distinct objects: safe. Shared objects: safe.
template <typename Request>
class RequestLog {
public:
    /// Appends request. @return its slot, for update().
    std::size_t record(const Request& request) {
        std::size_t slot = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot = requests_.size();
            requests_.push_back(request);
        }
        changed_.notify_all();
        return slot;
    }

    /// Calls change(request) on the request at slot, as the server learns more of it.
    template <typename Change>
    void update(std::size_t slot, Change&& change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change(requests_.at(slot));
        }
        changed_.notify_all();
    }

    std::vector<Request> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }

    /// @return whether count requests have arrived before timeout.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;
};

}  // namespace testsupport
