#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

/// Cancels requests from a thread of its own while the test makes them (ids 0, 1, 2, ... in
/// that order): each id of the list in turn, once the test has made the request a random lag
/// of up to maxLag ids after it (never past the last), and after a random spin of up to
/// maxSpin yields, so that each cancel lands at a random point of its request's wait or
/// transfer.
/// Distinct objects: safe. Shared objects: made() from one thread only.
class RandomCanceller {
public:
    RandomCanceller(std::vector<std::uint64_t> ids, std::uint64_t total, unsigned maxLag,
                    unsigned maxSpin, std::function<void(std::uint64_t)> cancel)
        : thread_([this, ids = std::move(ids), total, maxLag, maxSpin, cancel = std::move(cancel)] {
              std::mt19937 jitter(7);
              for (const std::uint64_t id : ids) {
                  const std::uint64_t lag = maxLag == 0 ? 0 : jitter() % maxLag;
                  const std::uint64_t after = std::min<std::uint64_t>(id + lag, total - 1);
                  while (made_.load() <= after) {
                      std::this_thread::yield();
                  }
                  for (auto spin = static_cast<unsigned>(jitter() % maxSpin); spin > 0; --spin) {
                      std::this_thread::yield();
                  }
                  cancel(id);
              }
          }) {}

    /// Lets the cancels go on without waiting for more requests (a test that stopped early
    /// makes none), and waits for the thread.
    ~RandomCanceller() {
        made_ = std::numeric_limits<std::uint64_t>::max();
        join();
    }
    RandomCanceller(const RandomCanceller&) = delete;
    RandomCanceller& operator=(const RandomCanceller&) = delete;

    /// The test has made the request with this id.
    void made(std::uint64_t id) { made_ = id + 1; }

    /// Waits until every id of the list has been cancelled.
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::atomic<std::uint64_t> made_{0};
    std::thread thread_;
};

}  // namespace testsupport
