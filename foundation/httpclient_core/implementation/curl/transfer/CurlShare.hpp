#pragma once

#include <curl/curl.h>

#include <array>
#include <shared_mutex>

namespace foundation::httpclient_core::curl {

/// One libcurl share object with a reader-writer lock per kind of shared data, so that, for
/// example, a DNS look-up never waits for the cookie jar.
///
/// Only the DNS cache is shared. libcurl does not support sharing the connection cache
/// between threads that run transfers at the same time, and sharing TLS sessions across
/// threads races in this libcurl; connections are kept per easy handle (the pool hands out
/// the most recently returned handle first) and per multi handle instead.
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

    static void onLock(CURL* handle, curl_lock_data data, curl_lock_access access, void* userData);
    static void onUnlock(CURL* handle, curl_lock_data data, void* userData);

    CURLSH* handle_;
    std::array<std::shared_mutex, LOCK_COUNT> locks_;
};

}  // namespace foundation::httpclient_core::curl
