#include <foundation/httpclient_core/curl/CurlExceptions.hpp>

namespace foundation::httpclient_core::curl {

std::string curlErrorMessage(CURLcode code, const std::string& detail) {
    return std::string(curl_easy_strerror(code)) + ". " + detail +
           ". (CURLcode=" + std::to_string(static_cast<int>(code)) + ")";
}

std::string curlErrorMessage(CURLMcode code) {
    return std::string(curl_multi_strerror(code)) +
           ". (CURLMcode=" + std::to_string(static_cast<int>(code)) + ")";
}

std::string curlErrorMessage(CURLSHcode code) {
    return std::string(curl_share_strerror(code)) +
           ". (CURLSHcode=" + std::to_string(static_cast<int>(code)) + ")";
}

CurlRuntimeException::CurlRuntimeException(CURLcode code, const std::string& detail)
    : HttpRequestFailedException(curlErrorMessage(code, detail)) {}

CurlRuntimeException::CurlRuntimeException(CURLMcode code)
    : HttpRequestFailedException(curlErrorMessage(code)) {}

CurlRuntimeException::CurlRuntimeException(CURLSHcode code)
    : HttpRequestFailedException(curlErrorMessage(code)) {}

CurlRuntimeException::~CurlRuntimeException() = default;

CurlLogicException::CurlLogicException(CURLcode code, const std::string& detail)
    : std::logic_error(curlErrorMessage(code, detail)) {}

CurlLogicException::~CurlLogicException() = default;

}  // namespace foundation::httpclient_core::curl
