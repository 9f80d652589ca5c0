#pragma once

#include <curl/curl.h>

#include <array>
#include <shared_mutex>

namespace foundation::httpclient_core::curl {

/// One libcurl share object with a reader-writer lock per kind of shared data, so that, for
/// example, a DNS look-up never waits for the cookie jar.
///
/// Shared are the DNS cache, the cookie jar when the client keeps cookies (libcurl's cookie
/// engine supports concurrent use through the share's lock), and TLS sessions where the running
/// libcurl keeps them safely across threads (RunningLibcurl::sharesTlsSessionsSafely(): with
/// OpenSSL from 8.10.0; before, handles that resumed a session all used one SSL_SESSION, which
/// OpenSSL changes during a handshake). libcurl does not support sharing the connection cache
/// between threads that run transfers at the same time: connections are kept per easy handle
/// (the pool hands out the most recently returned handle first) and per multi handle instead.
///
/// Neither copyable nor movable: libcurl keeps the address of the locks.
/// Distinct objects: safe. Shared objects: safe (libcurl locks through the callbacks).
class CurlShare {
public:
    /// With shareCookies, the share holds the client's cookie jar.
    /// @throws std::bad_alloc when curl_share_init fails.
    explicit CurlShare(bool shareCookies = false);
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    CURLSH* get() const noexcept { return handle_; }
    bool sharesCookies() const noexcept { return sharesCookies_; }

private:
    static constexpr std::size_t LOCK_COUNT = CURL_LOCK_DATA_PSL + 1;

    // libcurl's lock callbacks: run on every thread that uses a handle on the share, inside
    // libcurl's own calls.
    static void onLock(CURL* handle, curl_lock_data data, curl_lock_access access, void* userData);
    static void onUnlock(CURL* handle, curl_lock_data data, void* userData);

    CURLSH* handle_;
    bool sharesCookies_;
    std::array<std::shared_mutex, LOCK_COUNT> locks_;
};

}  // namespace foundation::httpclient_core::curl
