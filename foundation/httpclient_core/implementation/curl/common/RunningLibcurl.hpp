#pragma once

#include <curl/curl.h>

#include <string>

namespace foundation::httpclient_core::curl {

/// The libcurl this process runs with, and each behaviour of it that the client depends on and
/// that differs between libcurl versions. Decided at run time from curl_version_info(), never
/// from the headers the client was built with: a host upgrades libcurl under an installed
/// bundle. Every such decision is made here, so that the list below is the whole list.
/// Distinct objects: none. Shared: safe (read once, then constant).
class RunningLibcurl {
public:
    /// What CURLINFO_REQUEST_SIZE counts.
    enum class RequestSize {
        /// Up to 8.6: the request lines and header fields sent, summed over the requests of a
        /// transfer (redirects, authentication rounds).
        Heads,
        /// 8.7.x: nothing (the counter was dropped in a rework and came back in 8.8.0).
        Nothing,
        /// From 8.8.0: every byte the transfer sent, bodies and their chunk framing included.
        EveryByte,
    };

    static const RunningLibcurl& get() noexcept;

    /// As LIBCURL_VERSION_NUM: 0xXXYYZZ.
    unsigned versionNumber() const noexcept { return versionNumber_; }
    /// "7.88.1", "8.14.1-DEV", ...
    const std::string& version() const noexcept { return version_; }
    /// curl_version_info's feature bits (CURL_VERSION_HTTP2, CURL_VERSION_BROTLI, ...).
    bool has(int feature) const noexcept { return (features_ & feature) != 0; }
    bool atLeast(unsigned major, unsigned minor, unsigned patch = 0) const noexcept {
        return versionNumber_ >= ((major << 16) | (minor << 8) | patch);
    }

    RequestSize requestSize() const noexcept;
    /// Whether TLS sessions can be shared between handles that run on several threads at once
    /// (CURL_LOCK_DATA_SSL_SESSION): with OpenSSL from 8.10.0, which keeps sessions serialised
    /// in the cache; before, every handle that resumed a session used one SSL_SESSION object,
    /// which OpenSSL changes during a handshake.
    bool sharesTlsSessionsSafely() const noexcept;

private:
    RunningLibcurl() noexcept;

    unsigned versionNumber_ = 0;
    int features_ = 0;
    std::string version_;
    bool openssl_ = false;
};

}  // namespace foundation::httpclient_core::curl
