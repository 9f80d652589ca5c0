#pragma once

#include <stdexcept>
#include <string>

namespace foundation::httpclient_core {

/// The request did not finish within its configured time (transfer, connect or idle limit).
class HttpRequestTimeoutException : public std::runtime_error {
public:
    HttpRequestTimeoutException() : std::runtime_error("HTTP request timed out") {}
};

/// The request was cancelled, by the consumer or by its progress callback.
class HttpRequestCancelledException : public std::runtime_error {
public:
    HttpRequestCancelledException() : std::runtime_error("HTTP request cancelled") {}
};

/// The request failed for any other reason; the message says why.
class HttpRequestFailedException : public std::runtime_error {
public:
    explicit HttpRequestFailedException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace foundation::httpclient_core
