/*
 * Turns libcurl result codes into message texts and transfer outcomes, and gets a code back by
 * parsing the end of such a text.
 */
#include "curl/common/CurlErrors.hpp"

namespace foundation::httpclient_core::curl {

std::string curlErrorMessage(CURLcode code, const std::string& detail) {
    // An empty detail leaves its separators in place: code 7 then ends in ". . (CURLcode=7)".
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

std::exception_ptr transferOutcome(CURLcode code, const std::string& detail) {
    switch (code) {
        case CURLE_OK:
            // Callers must test for null before rethrowing, since std::rethrow_exception does not
            // accept a null pointer.
            return nullptr;
        case CURLE_OPERATION_TIMEDOUT:
            return std::make_exception_ptr(HttpRequestTimeoutException());
        case CURLE_ABORTED_BY_CALLBACK:
            return std::make_exception_ptr(HttpRequestCancelledException());
        default:
            return std::make_exception_ptr(CurlRuntimeException(code, detail));
    }
}

std::optional<int> curlCodeOf(const std::exception& failure) {
    // Only the text is looked at, so the code survives even when the exception's concrete type is
    // lost.
    return curlCodeInMessage(failure.what());
}

}  // namespace foundation::httpclient_core::curl
