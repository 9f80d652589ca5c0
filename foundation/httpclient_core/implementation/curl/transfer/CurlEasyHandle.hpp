#pragma once

#include "curl/common/CurlErrors.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace foundation::httpclient_core {
class HttpResponse;
}

namespace foundation::httpclient_core::curl {

/// Where the header callback of a transfer writes (its user data), and whether the last
/// response head it saw was complete: a server that closes inside a head's header lines
/// leaves libcurl reporting success for a response it never finished receiving.
struct ResponseHead {
    HttpResponse* response = nullptr;
    bool complete = false;
};

/// One libcurl easy handle with the memory libcurl writes into while it works: the error
/// buffer (registered as CURLOPT_ERRORBUFFER for every transfer) and the request header list.
///
/// Neither copyable nor movable: libcurl holds the address of the error buffer.
/// Used by one thread at a time (whoever holds its lease).
/// Distinct objects: safe. Shared objects: unsafe.
class CurlEasyHandle {
public:
    /// @throws std::bad_alloc when curl_easy_init fails; CurlRuntimeException when the error
    ///         buffer cannot be registered.
    CurlEasyHandle();
    ~CurlEasyHandle();
    CurlEasyHandle(const CurlEasyHandle&) = delete;
    CurlEasyHandle& operator=(const CurlEasyHandle&) = delete;

    CURL* get() const noexcept { return handle_; }

    /// The error buffer's text up to its first zero byte.
    std::string errorText() const;

    /// Frees the header list and clears every option (curl_easy_reset keeps live connections
    /// and caches), then registers the error buffer again.
    /// @throws CurlRuntimeException when the error buffer cannot be registered again.
    void reset();

    /// Readies the handle for its next request without clearing its options: frees the header
    /// list (and unsets it), clears the error text and the response head. Only for a handle
    /// whose last request was recyclable(): everything else it set, the next request sets again.
    void recycle() noexcept;
    /// Whether the request put on the handle set nothing but what every request sets again (see
    /// applyRequest); reset() clears it.
    bool recyclable() const noexcept { return recyclable_; }
    void setRecyclable(bool recyclable) noexcept { recyclable_ = recyclable; }
    /// Which defaults the handle carries (the configuration snapshot they were applied with);
    /// reset() clears it.
    const std::shared_ptr<const void>& appliedDefaults() const noexcept { return defaults_; }
    void setAppliedDefaults(std::shared_ptr<const void> defaults) noexcept {
        defaults_ = std::move(defaults);
    }

    /// Sets one option; every option of the client goes through here.
    /// @throws CurlRuntimeException with the error-buffer text.
    template <class T>
    void setOption(CURLoption option, T value) {
        throwIfFailed(*this, curl_easy_setopt(handle_, option, value));
    }

    /// Appends one line to the request header list.
    /// @throws std::bad_alloc
    void appendHeader(const std::string& line) { appendHeader(line.c_str()); }
    void appendHeader(const char* line);
    curl_slist* headers() const noexcept { return headers_; }

    /// The header callback's user data for the transfer this handle carries.
    ResponseHead& responseHead() noexcept { return responseHead_; }

private:
    void registerErrorBuffer();

    CURL* handle_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE];
    curl_slist* headers_ = nullptr;
    ResponseHead responseHead_;
    bool recyclable_ = false;
    std::shared_ptr<const void> defaults_;
};

}  // namespace foundation::httpclient_core::curl
