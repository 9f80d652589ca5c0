#include "httpc/ExitCodes.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <cctype>
#include <string_view>

namespace httpc {

namespace {

constexpr std::string_view codeMarker = "(CURLcode=";

// Where "(CURLcode=N)" starts at the end of the message, or npos.
std::size_t codeMarkerPosition(const std::string& message) {
    if (message.empty() || message.back() != ')') {
        return std::string::npos;
    }
    const auto position = message.rfind(codeMarker);
    if (position == std::string::npos) {
        return std::string::npos;
    }
    const auto digits = std::string_view(message).substr(position + codeMarker.size());
    const auto number = digits.substr(0, digits.size() - 1);
    bool valid = !number.empty();
    for (std::size_t i = 0; i < number.size(); ++i) {
        const bool sign = i == 0 && number[i] == '-' && number.size() > 1;
        valid = valid && (sign || std::isdigit(static_cast<unsigned char>(number[i])) != 0);
    }
    return valid && number.size() < 10 ? position : std::string::npos;
}

}  // namespace

int curlCodeInMessage(const std::string& message) {
    const auto position = codeMarkerPosition(message);
    if (position == std::string::npos) {
        return -1;
    }
    return std::stoi(message.substr(position + codeMarker.size()));
}

int exitCodeFor(const std::exception_ptr& failure) {
    using namespace foundation::httpclient_core;
    if (!failure) {
        return exitcode::ok;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TransferError& e) {
        return e.exitCode();
    } catch (const HttpRequestTimeoutException&) {
        return exitcode::operationTimedOut;
    } catch (const HttpRequestCancelledException&) {
        return exitcode::abortedByCallback;
    } catch (const std::exception& e) {
        const int code = curlCodeInMessage(e.what());
        return code > 0 ? code : exitcode::failedInit;
    } catch (...) {
        return exitcode::failedInit;
    }
}

std::string describeFailure(const std::exception_ptr& failure) {
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::string text = e.what();
        const auto position = codeMarkerPosition(text);
        if (position != std::string::npos) {
            text.erase(position);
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
