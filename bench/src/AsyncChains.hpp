#pragma once

#include "RawMultiLoop.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace httpclient::bench {

/// `total` asynchronous GETs kept `window` in flight: each completion starts the next request
/// while unclaimed ones are left, and the benchmark thread waits for the last.
/// Distinct objects: safe. Shared objects: safe.
class Batch {
public:
    Batch(std::size_t total, std::size_t window)
        : total_(total),
          initial_(std::min(total, window)),
          unclaimed_(static_cast<long>(total) - static_cast<long>(initial_)) {}

    /// True when another request should be started in place of the finished one.
    bool claimNext() { return unclaimed_.fetch_sub(1) > 0; }
    void finished(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = failed_ || !ok;
        if (++done_ == total_) {
            allDone_.notify_all();
        }
    }
    /// False when a request failed or the batch did not end within a minute.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ended =
            allDone_.wait_for(lock, std::chrono::minutes(1), [this] { return done_ == total_; });
        return ended && !failed_;
    }
    std::size_t initial() const { return initial_; }

private:
    const std::size_t total_;
    const std::size_t initial_;
    std::atomic<long> unclaimed_;
    std::mutex mutex_;
    std::condition_variable allDone_;
    std::size_t done_ = 0;
    bool failed_ = false;
};

inline void startClientChain(const foundation::httpclient_core::HttpClient& client,
                             const std::string& url, Batch& batch) {
    using foundation::httpclient_core::HttpRequest;
    using foundation::httpclient_core::HttpResponse;
    client.makeAsyncRequest(
        HttpRequest(foundation::httpclient_core::HttpMethod::GET, url),
        foundation::httpclient_core::CompletionHandler(
            [&client, &url, &batch](HttpRequest, HttpResponse response, std::exception_ptr error) {
                const bool ok = !error && response.getStatusCode() == 200;
                if (batch.claimNext()) {
                    startClientChain(client, url, batch);
                }
                batch.finished(ok);
            }));
}

inline void startRawChain(RawMultiLoop& loop, const std::string& url, Batch& batch) {
    loop.submit(url, [&loop, &url, &batch](CURLcode result, long status, const std::string&) {
        const bool ok = result == CURLE_OK && status == 200;
        if (batch.claimNext()) {
            startRawChain(loop, url, batch);
        }
        batch.finished(ok);
    });
}

}  // namespace httpclient::bench
