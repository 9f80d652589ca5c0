#pragma once

#include "testsupport/ReceivedRequest.hpp"
#include "testsupport/Responder.hpp"
#include "testsupport/ScriptedHttpServer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

/// The requests at a ScriptedHttpServer (through handler()): each is held in its handler until
/// the test lets it go, and counted while it is there. The count falls before the answer goes
/// out, so a request that a client sends once it has read an answer finds it lowered: any
/// request that arrives while the limit's worth are there is one too many, whenever the client
/// sent it. Every wait is bounded (30 s), so a test that never releases fails, never hangs.
/// Distinct objects: safe. Shared objects: safe.
class HeldRequests {
public:
    explicit HeldRequests(std::uint64_t limit) : limit_(limit) {}
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;

    ScriptedHttpServer::Handler handler() {
        return [this](const ReceivedRequest& request, Responder& out) {
            hold(request.target, out);
            out.respond(200, "OK", {}, request.target);
        };
    }

    /// The limit arrivals are held to from now on.
    void setLimit(std::uint64_t limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        limit_ = limit;
    }
    /// Waits until exactly this many are held. @return false when the bound passed first.
    bool waitUntilHeld(std::uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound_, [&] { return here_ == count; });
    }
    /// Lets this many of the held requests answer.
    void release(std::uint64_t count) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tickets_ += count;
        }
        changed_.notify_all();
    }
    void releaseAll() { release(1u << 20); }

    std::uint64_t most() {
        std::lock_guard<std::mutex> lock(mutex_);
        return most_;
    }
    std::vector<std::string> overLimit() {
        std::lock_guard<std::mutex> lock(mutex_);
        return overLimit_;
    }
    std::vector<std::string> arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    /// The targets held now.
    std::multiset<std::string> held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    void hold(const std::string& target, Responder& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++here_;
        most_ = std::max(most_, here_);
        arrivals_.push_back(target);
        const auto place = held_.insert(target);
        if (here_ > limit_) {
            overLimit_.push_back(target + " arrived as number " + std::to_string(here_));
        }
        changed_.notify_all();
        // In slices, so that a server stopping (a test that failed half-way) ends the hold
        // at once instead of after the bound.
        const auto until = std::chrono::steady_clock::now() + bound_;
        while (tickets_ == 0 && std::chrono::steady_clock::now() < until) {
            changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return tickets_ > 0; });
            if (tickets_ == 0) {
                lock.unlock();
                try {
                    out.delay(std::chrono::milliseconds(0));
                } catch (...) {
                    lock.lock();
                    leave(place);
                    throw;
                }
                lock.lock();
            }
        }
        if (tickets_ > 0) {
            --tickets_;
        }
        leave(place);
    }

    void leave(std::multiset<std::string>::iterator place) {
        --here_;
        held_.erase(place);
        changed_.notify_all();
    }

    const std::chrono::seconds bound_{30};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t limit_;
    std::uint64_t here_ = 0;
    std::uint64_t most_ = 0;
    std::uint64_t tickets_ = 0;
    std::vector<std::string> overLimit_;
    std::vector<std::string> arrivals_;
    std::multiset<std::string> held_;
};

}  // namespace testsupport
