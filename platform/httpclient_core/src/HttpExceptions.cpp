#include <foundation/httpclient_core/HttpExceptions.hpp>

namespace foundation::httpclient_core {

HttpRequestTimeoutException::HttpRequestTimeoutException()
    : std::runtime_error("HTTP request timed out"), detail_("") {}

HttpRequestTimeoutException::HttpRequestTimeoutException(const std::string& detail)
    : std::runtime_error("HTTP request timed out"), detail_(detail) {}

HttpRequestTimeoutException::~HttpRequestTimeoutException() = default;

const char* HttpRequestTimeoutException::detail() const noexcept {
    return detail_.what();
}

HttpRequestCancelledException::HttpRequestCancelledException()
    : std::runtime_error("HTTP request cancelled") {}

HttpRequestCancelledException::~HttpRequestCancelledException() = default;

HttpRequestFailedException::HttpRequestFailedException(const std::string& message)
    : std::runtime_error(message) {}

HttpRequestFailedException::~HttpRequestFailedException() = default;

}  // namespace foundation::httpclient_core
