#include "httpc/output/ExitCodes.hpp"

#include <foundation/httpclient_core/FailureCode.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>

namespace httpc {

int exitCodeFor(const std::exception_ptr& failure) {
    using namespace foundation::httpclient_core;
    if (!failure) {
        return exitcode::OK;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TransferError& e) {
        return e.exitCode();
    } catch (const HttpRequestTimeoutException&) {
        return exitcode::OPERATION_TIMED_OUT;
    } catch (const HttpRequestCancelledException&) {
        return exitcode::ABORTED_BY_CALLBACK;
    } catch (const std::exception& e) {
        const auto code = curlCodeInMessage(e.what());
        return code && *code > 0 ? *code : exitcode::FAILED_INIT;
    } catch (...) {
        return exitcode::FAILED_INIT;
    }
}

std::string describeFailure(const std::exception_ptr& failure) {
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // A time-out's own text is fixed; libcurl's words for it are in its detail.
        const auto* timeout =
            dynamic_cast<const foundation::httpclient_core::HttpRequestTimeoutException*>(&e);
        std::string text =
            timeout != nullptr && *timeout->detail() != '\0' ? timeout->detail() : e.what();
        const auto code = foundation::httpclient_core::failureCodeOf(std::string_view(text));
        if (code && code->family == foundation::httpclient_core::FailureCode::Family::Easy) {
            text.erase(code->tailOffset);
            // The client's message is "<libcurl text>. <detail>. (CURLcode=N)"; an empty detail
            // leaves ". . " behind the libcurl text.
            while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
                text.pop_back();
            }
        }
        return text;
    } catch (...) {
        return "unknown failure";
    }
}

FailureReport reportOf(const std::exception_ptr& failure) {
    return {exitCodeFor(failure), describeFailure(failure)};
}

}  // namespace httpc
