#pragma once

#include <stdexcept>
#include <string>

namespace foundation::httpclient_core {

// A failure is a value that a host keeps, possibly longer than the bundle that raised it is
// loaded. Each exception type's virtual functions, type information and destructor are
// therefore defined in this library, which every host links, and never in the library that
// throws: the destructors are declared here and defined out of line.

/// The request did not finish within its configured time (transfer, connect or idle limit).
class HttpRequestTimeoutException : public std::runtime_error {
public:
    HttpRequestTimeoutException();
    /// @param detail what the client knows of the time-out, in the form of every other
    ///        failure's message: libcurl's text, its error-buffer text, "(CURLcode=28)".
    explicit HttpRequestTimeoutException(const std::string& detail);
    HttpRequestTimeoutException(const HttpRequestTimeoutException&) noexcept = default;
    HttpRequestTimeoutException& operator=(const HttpRequestTimeoutException&) noexcept = default;
    ~HttpRequestTimeoutException() override;

    /// The detail given at construction; empty when there is none. what() stays "HTTP request
    /// timed out" either way, so that code that matches the text keeps working.
    /// failureCodeOf(const std::exception&) reads the code out of it.
    const char* detail() const noexcept;

private:
    // A standard exception as storage: copying it cannot throw, as an exception's copy must
    // not.
    std::runtime_error detail_;
};

/// The request was cancelled, by the consumer or by its progress callback.
class HttpRequestCancelledException : public std::runtime_error {
public:
    HttpRequestCancelledException();
    ~HttpRequestCancelledException() override;
};

/// The request failed for any other reason; the message says why.
class HttpRequestFailedException : public std::runtime_error {
public:
    explicit HttpRequestFailedException(const std::string& message);
    ~HttpRequestFailedException() override;
};

}  // namespace foundation::httpclient_core
