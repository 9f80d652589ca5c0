#pragma once

// How a request of the client ended, in words a test can compare. Header only: it names the
// client library's exceptions, so it is for tests that link that library.
#include "curl/common/CurlErrors.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <exception>
#include <functional>
#include <string>

namespace testsupport {

/// "ok", "timeout", "cancelled", "curl <CURLcode>" (a libcurl failure; "curl ? <what>" when the
/// message names no code) or "other: <what>".
inline std::string outcomeOf(const std::exception_ptr& error) {
    namespace core = foundation::httpclient_core;
    if (!error) {
        return "ok";
    }
    try {
        std::rethrow_exception(error);
    } catch (const core::HttpRequestTimeoutException&) {
        return "timeout";
    } catch (const core::HttpRequestCancelledException&) {
        return "cancelled";
    } catch (const core::curl::CurlRuntimeException& e) {
        const auto code = core::curl::curlCodeOf(e);
        return code ? "curl " + std::to_string(*code) : std::string("curl ? ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    } catch (...) {
        return "other: not a std::exception";
    }
}

/// Runs the request and says how it ended, as outcomeOf(error) does.
inline std::string outcomeOf(const std::function<void()>& request) {
    try {
        request();
    } catch (...) {
        return outcomeOf(std::current_exception());
    }
    return "ok";
}

/// The outcome's first word: "ok", "timeout", "cancelled", "curl" or "other".
inline std::string kindOfOutcome(const std::string& outcome) {
    return outcome.substr(0, outcome.find_first_of(" :"));
}

inline std::string kindOf(const std::exception_ptr& error) {
    return kindOfOutcome(outcomeOf(error));
}

/// The exception's message; empty for none or for one that is not a std::exception.
inline std::string messageOf(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

}  // namespace testsupport
