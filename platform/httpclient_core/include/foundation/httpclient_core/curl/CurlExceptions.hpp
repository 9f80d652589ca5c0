#pragma once

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace foundation::httpclient_core::curl {

// The libcurl client's own failure types. They live in this library, not in the client's
// bundle, for the reason HttpExceptions.hpp gives: a host may keep a failure after the bundle
// that raised it is unloaded.

/// libcurl's text for the code, ". ", the detail, ". (CURLcode=", the code, ")".
std::string curlErrorMessage(CURLcode code, const std::string& detail);
/// libcurl's text for the code, ". (CURLMcode=", the code, ")".
std::string curlErrorMessage(CURLMcode code);
/// libcurl's text for the code, ". (CURLSHcode=", the code, ")".
std::string curlErrorMessage(CURLSHcode code);

/// A libcurl failure of a request. Carries nothing but its message; failureCodeOf() reads the
/// code back out of it.
class CurlRuntimeException : public HttpRequestFailedException {
public:
    /// @param detail the easy handle's error-buffer text, or empty.
    CurlRuntimeException(CURLcode code, const std::string& detail);
    explicit CurlRuntimeException(CURLMcode code);
    explicit CurlRuntimeException(CURLSHcode code);
    ~CurlRuntimeException() override;
};

/// A libcurl code that points at a programming error.
class CurlLogicException : public std::logic_error {
public:
    CurlLogicException(CURLcode code, const std::string& detail);
    ~CurlLogicException() override;
};

}  // namespace foundation::httpclient_core::curl
