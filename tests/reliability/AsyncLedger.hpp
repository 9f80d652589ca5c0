#pragma once

// Bookkeeping for tests with many asynchronous requests: what every handler call said, and the
// process figures (descriptors, threads, heap) that must come back to where they were.
#include <foundation/httpclient_core/CompletionHandler.hpp>

#include <testsupport/Outcome.hpp>
#include <testsupport/ProcessFigures.hpp>
#include <testsupport/Sanitized.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace reliability {

using testsupport::kindOf;
using testsupport::outcomeOf;
using testsupport::SANITIZED;

/// One entry per request id, filled by its completion handler.
/// Distinct objects: safe. Shared objects: safe.
class AsyncLedger {
public:
    struct Entry {
        int calls = 0;
        /// The outcome's first word ("ok", "curl", ...), and the whole outcome.
        std::string kind;
        std::string outcome;
        int status = 0;
        std::string body;
    };

    explicit AsyncLedger(std::size_t size) : entries_(size) {}

    /// A handler that records its call under id.
    foundation::httpclient_core::CompletionHandler handler(std::uint64_t id) {
        return foundation::httpclient_core::CompletionHandler(
            [this, id](foundation::httpclient_core::HttpRequest,
                       foundation::httpclient_core::HttpResponse response,
                       std::exception_ptr error) {
                record(id, outcomeOf(error), response.getStatusCode(),
                       error ? std::string() : response.getBodyAsString());
            });
    }

    void record(std::uint64_t id, std::string outcome, int status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& entry = entries_.at(id);
        if (++entry.calls == 1) {
            ++done_;
        }
        entry.kind = testsupport::kindOfOutcome(outcome);
        entry.outcome = std::move(outcome);
        entry.status = status;
        entry.body = std::move(body);
        changed_.notify_all();
    }

    /// Waits until every id has been called back at least once. @return false on timeout.
    bool waitForAll(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done_ == entries_.size(); });
    }

    std::size_t done() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::size_t done_ = 0;
};

using testsupport::baselineThreadCount;
using testsupport::heapInUse;
using testsupport::openDescriptors;
using testsupport::threadCount;

}  // namespace reliability
