#include "curl/common/CurlErrors.hpp"

namespace foundation::httpclient_core::curl {

std::exception_ptr transferOutcome(CURLcode code, const std::string& detail) {
    switch (code) {
        case CURLE_OK:
            return nullptr;
        case CURLE_OPERATION_TIMEDOUT:
            return failureOf(HttpRequestTimeoutException(curlErrorMessage(code, detail)));
        case CURLE_ABORTED_BY_CALLBACK:
            return failureOf(HttpRequestCancelledException());
        default:
            return failureOf(CurlRuntimeException(code, detail));
    }
}

std::optional<int> curlCodeOf(const std::exception& failure) {
    const auto code = failureCodeOf(failure);
    if (!code || code->family != FailureCode::Family::Easy) {
        return std::nullopt;
    }
    return code->value;
}

}  // namespace foundation::httpclient_core::curl
