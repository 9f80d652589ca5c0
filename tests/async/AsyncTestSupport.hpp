#pragma once

// What the asynchronous tests share: a recorder of handler calls and a way to build the
// records of one asynchronous request on a leased handle.
#include "curl/async/AsyncRequest.hpp"
#include "curl/async/AsyncRequestContext.hpp"
#include "curl/common/Logger.hpp"
#include "curl/transfer/CurlHandlePool.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>

#include <testsupport/Outcome.hpp>
#include <testsupport/RecordingLogService.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asynctest {

using namespace foundation::httpclient_core;

/// What a handler call says, in one word: "ok", "timeout", "cancelled", "curl" or "other".
using testsupport::kindOf;
using testsupport::messageOf;

/// One call of a completion handler.
struct Completion {
    std::uint64_t id = 0;
    std::string kind;
    std::exception_ptr error;
    int status = 0;
    std::string body;
    bool hasReport = false;
    std::thread::id thread;
};

/// Collects handler calls from any thread; tests wait for them.
class Recorder {
public:
    /// A handler that records its call under the id; extra runs first, on the handler's thread.
    template <class Extra>
    CompletionHandler handler(std::uint64_t id, Extra extra) {
        return CompletionHandler(
            [this, id, extra = std::move(extra)](HttpRequest, HttpResponse response,
                                                 std::exception_ptr error) mutable {
                extra();
                Completion completion;
                completion.id = id;
                completion.kind = kindOf(error);
                completion.error = error;
                completion.status = response.getStatusCode();
                completion.body = response.getBodyAsString();
                completion.hasReport = response.hasTransactionReport();
                completion.thread = std::this_thread::get_id();
                record(std::move(completion));
            });
    }
    CompletionHandler handler(std::uint64_t id) {
        return handler(id, [] {});
    }

    bool waitFor(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return completions_.size() >= count; });
    }
    std::vector<Completion> completions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return completions_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return completions_.size();
    }
    /// How often each id was completed.
    std::map<std::uint64_t, int> callsPerId() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<std::uint64_t, int> calls;
        for (const Completion& c : completions_) {
            ++calls[c.id];
        }
        return calls;
    }

private:
    void record(Completion completion) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            completions_.push_back(std::move(completion));
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completion> completions_;
};

/// A verbose logger writing into the recording service.
inline curl::Logger verboseLogger(const std::shared_ptr<testsupport::RecordingLogService>& log) {
    return curl::Logger(log, true);
}

/// The records of one asynchronous request, set up on a handle leased from the pool.
inline curl::AsyncRequest makeAsyncRequest(curl::CurlHandlePool& pool, std::uint64_t id,
                                           HttpRequest request, CompletionHandler handler) {
    curl::PooledCurlHandle lease = pool.acquire();
    curl::AsyncRequestContext context(std::make_unique<HttpRequest>(std::move(request)),
                                      std::make_unique<HttpResponse>(), id, std::move(handler));
    context.applyTo(*lease, nullptr);
    return curl::AsyncRequest(std::move(lease), std::move(context));
}

/// Counts the log messages that equal the text exactly.
inline std::size_t countExactly(const testsupport::RecordingLogService& log,
                                const std::string& message) {
    std::size_t n = 0;
    for (const std::string& m : log.messages()) {
        n += m == message ? 1u : 0u;
    }
    return n;
}

inline std::string line(const std::string& message) {
    return "Http Client -- " + message;
}

}  // namespace asynctest
