#pragma once

#include <curl/curl.h>

#include <array>
#include <shared_mutex>

namespace foundation::httpclient_core::curl {

/// One libcurl share object with a reader-writer lock per kind of shared data, so that, for
/// example, a DNS look-up never waits for the cookie jar.
///
/// Shared are the DNS cache and TLS sessions where the running libcurl keeps them safely across
/// threads (RunningLibcurl::sharesTlsSessionsSafely(): with OpenSSL from 8.10.0; before, handles
/// that resumed a session all used one SSL_SESSION, which OpenSSL changes during a handshake).
/// libcurl does not support sharing the connection cache or the cookie engine between threads
/// that run transfers at the same time (before 8.16.0 a cookie engine in a share is even read
/// outside its lock): connections are kept per easy handle (the pool hands out the most recently
/// returned handle first) and per multi handle, and each handle has a cookie engine of its own,
/// given the client's jar (CookieEngine.hpp).
///
/// Neither copyable nor movable: libcurl keeps the address of the locks.
/// Distinct objects: safe. Shared objects: safe (libcurl locks through the callbacks).
class CurlShare {
public:
    /// @throws std::bad_alloc when curl_share_init fails.
    CurlShare();
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    CURLSH* get() const noexcept { return handle_; }

private:
    static constexpr std::size_t LOCK_COUNT = CURL_LOCK_DATA_PSL + 1;

    // libcurl's lock callbacks: run on every thread that uses a handle on the share, inside
    // libcurl's own calls.
    static void onLock(CURL* handle, curl_lock_data data, curl_lock_access access, void* userData);
    static void onUnlock(CURL* handle, curl_lock_data data, void* userData);

    CURLSH* handle_;
    std::array<std::shared_mutex, LOCK_COUNT> locks_;
};

}  // namespace foundation::httpclient_core::curl
