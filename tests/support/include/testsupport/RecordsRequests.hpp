#pragma once

#include "testsupport/RequestLog.hpp"

#include <chrono>
#include <cstddef>
#include <vector>

namespace testsupport {

/// What a loopback server shows the test of the requests it received: the base of the servers
/// here, which hand requestLog() to their serving threads. A server joins those threads before
/// this base goes.
/// Distinct objects: safe. Shared objects: safe.
template <typename Request>
class RecordsRequests {
public:
    RecordsRequests(const RecordsRequests&) = delete;
    RecordsRequests& operator=(const RecordsRequests&) = delete;

    /// A snapshot of every request so far, in the order their heads arrived.
    std::vector<Request> requests() const { return log_.all(); }
    std::size_t requestCount() const { return log_.count(); }
    /// Waits until at least count requests have been recorded. @return false on timeout.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return log_.waitFor(count, timeout);
    }

protected:
    RecordsRequests() = default;
    ~RecordsRequests() = default;

    RequestLog<Request>& requestLog() noexcept { return log_; }

private:
    RequestLog<Request> log_;
};

}  // namespace testsupport
