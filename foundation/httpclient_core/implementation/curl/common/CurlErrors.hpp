#pragma once

#include <foundation/httpclient_core/FailureCode.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <curl/curl.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace foundation::httpclient_core::curl {

/// libcurl's text for the code, ". ", the detail, ". (CURLcode=", the code, ")".
std::string curlErrorMessage(CURLcode code, const std::string& detail);
/// libcurl's text for the code, ". (CURLMcode=", the code, ")".
std::string curlErrorMessage(CURLMcode code);
/// libcurl's text for the code, ". (CURLSHcode=", the code, ")".
std::string curlErrorMessage(CURLSHcode code);

/// A libcurl failure of a request. Carries nothing but its message; curlCodeOf() reads the
/// code back out of it.
class CurlRuntimeException : public HttpRequestFailedException {
public:
    /// @param detail the easy handle's error-buffer text, or empty.
    CurlRuntimeException(CURLcode code, const std::string& detail)
        : HttpRequestFailedException(curlErrorMessage(code, detail)) {}
    explicit CurlRuntimeException(CURLMcode code)
        : HttpRequestFailedException(curlErrorMessage(code)) {}
    explicit CurlRuntimeException(CURLSHcode code)
        : HttpRequestFailedException(curlErrorMessage(code)) {}
};

/// A libcurl code that points at a programming error.
class CurlLogicException : public std::logic_error {
public:
    CurlLogicException(CURLcode code, const std::string& detail)
        : std::logic_error(curlErrorMessage(code, detail)) {}
};

/// The outcome of a finished transfer, for both the synchronous and the asynchronous road:
/// null for CURLE_OK, HttpRequestTimeoutException for CURLE_OPERATION_TIMEDOUT,
/// HttpRequestCancelledException for CURLE_ABORTED_BY_CALLBACK, otherwise CurlRuntimeException
/// with the detail (the error-buffer text, or empty where no handle is at hand).
std::exception_ptr transferOutcome(CURLcode code, const std::string& detail);

/// The CURLcode at the end of a message of the form above (curlCodeInMessage); std::nullopt
/// when there is none.
std::optional<int> curlCodeOf(const std::exception& failure);

}  // namespace foundation::httpclient_core::curl
