#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace foundation::httpclient_core {

class HttpRequest;
class HttpResponse;

/// The settings of a client, or of one request. A value type: copy it, change it, hand it over.
///
/// - maxThreads (4): I/O threads for asynchronous requests, 1..MAX_THREADS_LIMIT.
/// - maxRequestsPerThread (8): consecutive request ids grouped on one I/O thread,
///   1..MAX_REQUESTS_PER_THREAD_LIMIT. maxThreads × maxRequestsPerThread is the most transfers
///   a client runs at once (its pool of easy handles). Both are read only by a client's
///   constructor, which refuses values outside these bounds.
/// - followRedirects (true), maxRedirects (10): follow 3xx Location answers, at most this many
///   times; -1 for no limit.
/// - certificateFile (empty): a PEM file of trusted CAs; empty = the system trust store.
/// - connectTimeout (30 s): limit for connecting (0 = libcurl's default of 300 s).
/// - transferTimeout (0): limit for the whole transfer (0 = none).
/// - idleSpeed (1 B/s), idleTimeout (60 s): abort when slower than idleSpeed for idleTimeout
///   (0 = off).
///
/// A client refuses (std::invalid_argument naming the setting) a configuration with
/// maxRedirects below -1, a negative idleSpeed or time-out, or a certificateFile that is not a
/// valid path, and keeps the configuration it had.
/// Distinct objects: safe. Shared objects: safe for const access.
class ClientConfiguration {
public:
    /// Decides whether a failed attempt should be repeated; carried for consumers that retry.
    using RetryPredicate = std::function<bool(const HttpRequest&, const HttpResponse&,
                                              const std::exception_ptr&, int attempt)>;

    /// The largest maxThreads a client accepts.
    static constexpr std::uint64_t MAX_THREADS_LIMIT = 1024;
    /// The largest maxRequestsPerThread a client accepts.
    static constexpr std::uint64_t MAX_REQUESTS_PER_THREAD_LIMIT = 65536;

    ClientConfiguration() = default;

    std::uint64_t maxThreads() const noexcept { return maxThreads_; }
    ClientConfiguration& setMaxThreads(std::uint64_t value) noexcept {
        maxThreads_ = value;
        return *this;
    }
    std::uint64_t maxRequestsPerThread() const noexcept { return maxRequestsPerThread_; }
    ClientConfiguration& setMaxRequestsPerThread(std::uint64_t value) noexcept {
        maxRequestsPerThread_ = value;
        return *this;
    }
    bool followRedirects() const noexcept { return followRedirects_; }
    ClientConfiguration& setFollowRedirects(bool value) noexcept {
        followRedirects_ = value;
        return *this;
    }
    long maxRedirects() const noexcept { return maxRedirects_; }
    ClientConfiguration& setMaxRedirects(long value) noexcept {
        maxRedirects_ = value;
        return *this;
    }
    /// UTF-16 path of a PEM CA file; when set, it alone decides which servers are trusted.
    const std::u16string& certificateFile() const noexcept { return certificateFile_; }
    ClientConfiguration& setCertificateFile(std::u16string value) {
        certificateFile_ = std::move(value);
        return *this;
    }
    /// Convenience for a UTF-8 path. @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setCertificateFileUtf8(const std::string& path);

    std::chrono::milliseconds connectTimeout() const noexcept { return connectTimeout_; }
    ClientConfiguration& setConnectTimeout(std::chrono::milliseconds value) noexcept {
        connectTimeout_ = value;
        return *this;
    }
    std::chrono::milliseconds transferTimeout() const noexcept { return transferTimeout_; }
    ClientConfiguration& setTransferTimeout(std::chrono::milliseconds value) noexcept {
        transferTimeout_ = value;
        return *this;
    }
    /// Bytes per second below which a transfer counts as stalled.
    long idleSpeed() const noexcept { return idleSpeed_; }
    ClientConfiguration& setIdleSpeed(long bytesPerSecond) noexcept {
        idleSpeed_ = bytesPerSecond;
        return *this;
    }
    /// How long a transfer may stay below idleSpeed; whole seconds count.
    std::chrono::milliseconds idleTimeout() const noexcept { return idleTimeout_; }
    ClientConfiguration& setIdleTimeout(std::chrono::milliseconds value) noexcept {
        idleTimeout_ = value;
        return *this;
    }
    const RetryPredicate& retryPredicate() const noexcept { return retryPredicate_; }
    ClientConfiguration& setRetryPredicate(RetryPredicate value) {
        retryPredicate_ = std::move(value);
        return *this;
    }

private:
    std::uint64_t maxThreads_ = 4;
    std::uint64_t maxRequestsPerThread_ = 8;
    bool followRedirects_ = true;
    long maxRedirects_ = 10;
    std::u16string certificateFile_;
    std::chrono::milliseconds connectTimeout_{30'000};
    std::chrono::milliseconds transferTimeout_{0};
    long idleSpeed_ = 1;
    std::chrono::milliseconds idleTimeout_{60'000};
    RetryPredicate retryPredicate_;
};

}  // namespace foundation::httpclient_core
