#pragma once

// Bookkeeping for tests with many asynchronous requests: what every handler call said, and the
// process figures (descriptors, threads, heap) that must come back to where they were.
#include "curl/common/CurlErrors.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

/// "ok", "timeout", "cancelled", "failed" (a libcurl failure) or "other: <what>".
inline std::string kindOf(const std::exception_ptr& error) {
    if (!error) {
        return "ok";
    }
    try {
        std::rethrow_exception(error);
    } catch (const foundation::httpclient_core::HttpRequestTimeoutException&) {
        return "timeout";
    } catch (const foundation::httpclient_core::HttpRequestCancelledException&) {
        return "cancelled";
    } catch (const foundation::httpclient_core::curl::CurlRuntimeException&) {
        return "failed";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    } catch (...) {
        return "other: not a std::exception";
    }
}

/// One entry per request id, filled by its completion handler.
/// Distinct objects: safe. Shared objects: safe.
class AsyncLedger {
public:
    struct Entry {
        int calls = 0;
        std::string kind;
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
                record(id, kindOf(error), response.getStatusCode(),
                       error ? std::string() : response.getBodyAsString());
            });
    }

    void record(std::uint64_t id, std::string kind, int status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& entry = entries_.at(id);
        if (++entry.calls == 1) {
            ++done_;
        }
        entry.kind = std::move(kind);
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

inline std::size_t entriesIn(const char* directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++n;
    }
    return n;
}

/// Open file descriptors of this process.
inline std::size_t openDescriptors() {
    return entriesIn("/proc/self/fd");
}

/// Threads of this process.
inline std::size_t threadCount() {
    return entriesIn("/proc/self/task");
}

/// Threads of this process, counted once a thread has come and gone: ThreadSanitizer starts a
/// thread of its own when the process starts its first one, which would otherwise count as left.
inline std::size_t baselineThreadCount() {
    std::thread([] {}).join();
    return threadCount();
}

/// Bytes the C heap has handed out and not got back.
inline std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

}  // namespace reliability
