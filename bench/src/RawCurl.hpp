#pragma once

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <memory>
#include <ostream>
#include <shared_mutex>
#include <string>

namespace httpclient::bench {

/// Owns one easy handle. @throws std::bad_alloc when curl_easy_init fails.
struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
EasyHandle makeEasyHandle();

/// Where a raw transfer puts the body.
struct BodySink {
    /// Appends to the string (the caller reserves room when it wants to).
    static BodySink toString(std::string& body);
    /// Writes to the open file.
    static BodySink toFile(std::FILE* file);
    /// Writes to the stream (the way the client writes to a caller's stream).
    static BodySink toOstream(std::ostream& stream);

    curl_write_callback write = nullptr;
    void* data = nullptr;
};

/// The DNS cache shared between easy handles through reader–writer locks, as this client's
/// handles share it.
/// Not copyable (libcurl keeps the address of the locks). Distinct objects: safe. Shared
/// objects: safe (libcurl serialises through the locks).
class RawShare {
public:
    RawShare();
    ~RawShare();
    RawShare(const RawShare&) = delete;
    RawShare& operator=(const RawShare&) = delete;
    CURLSH* get() const noexcept { return share_; }

private:
    CURLSH* share_;
    std::array<std::shared_mutex, 7> locks_;
};

/// Raw libcurl written as well as one can by hand: one easy handle, its options set once, only
/// the URL and the body target changed per request. The reused-handle baseline.
/// Distinct objects: safe. Shared objects: unsafe.
class RawReusedClient {
public:
    /// `caFile`: the trusted CA file for HTTPS, empty for the system store.
    explicit RawReusedClient(const std::string& caFile = std::string());
    /// One GET; returns the status code. @throws std::runtime_error on a transfer failure.
    long get(const std::string& url, BodySink sink);
    /// One PUT of `size` bytes read by a read callback straight from `data`; returns the
    /// status code. @throws std::runtime_error on a transfer failure.
    long put(const std::string& url, const char* data, std::size_t size);
    /// One GET on a connection of its own (closed after it), trusting `caBundle`.
    long getOnNewConnection(const std::string& url, const std::string& caBundle);

private:
    EasyHandle handle_;
    std::string headers_;
};

/// The baseline that works the way this client does per request: curl_easy_reset, then the
/// client's full list of default options (share, protocols, authentication, proxy reset,
/// User-Agent, TLS context callback, configuration options), then the request options (URL,
/// the client's header list, GET, header, write and read callbacks), perform, and the same
/// three getinfo reads.
/// Distinct objects: safe. Shared objects: unsafe (several may use one RawShare).
class RawResetClient {
public:
    RawResetClient(RawShare& share, const std::string& caFile = std::string());
    ~RawResetClient();
    RawResetClient(const RawResetClient&) = delete;
    RawResetClient& operator=(const RawResetClient&) = delete;
    long get(const std::string& url, BodySink sink);

private:
    void applyDefaults();

    RawShare& share_;
    std::string caFile_;
    EasyHandle handle_;
    std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
    curl_slist* headerList_ = nullptr;
    std::string headers_;
    std::string userAgent_;
};

/// @throws std::runtime_error naming the code, when it is not CURLE_OK.
void check(CURLcode code, const char* what);

}  // namespace httpclient::bench
