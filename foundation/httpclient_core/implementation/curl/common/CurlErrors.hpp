#pragma once

#include <foundation/httpclient_core/FailureCode.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>
#include <foundation/httpclient_core/curl/CurlExceptions.hpp>

#include <curl/curl.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace foundation::httpclient_core::curl {

/// The failure as an exception pointer that refers to no code of this library, unlike
/// std::make_exception_ptr, whose pointer keeps a destructor thunk instantiated here: a host
/// may hold the pointer after the bundle is unloaded. A thrown object records its type's own
/// destructor, which lives with the type (HttpExceptions.hpp, CurlExceptions.hpp, the standard
/// library). Every failure this library hands out as a pointer is made here.
template <class Failure>
std::exception_ptr failureOf(Failure&& failure) noexcept {
    try {
        throw std::forward<Failure>(failure);
    } catch (...) {
        return std::current_exception();
    }
}

/// The outcome of a finished transfer, for both the synchronous and the asynchronous road:
/// null for CURLE_OK, HttpRequestTimeoutException for CURLE_OPERATION_TIMEDOUT (with the
/// message another code would have as its detail), HttpRequestCancelledException for
/// CURLE_ABORTED_BY_CALLBACK, otherwise CurlRuntimeException with the detail (the error-buffer
/// text, or empty where no handle is at hand).
std::exception_ptr transferOutcome(CURLcode code, const std::string& detail);

/// The CURLcode at the end of a failure's message, or of a time-out's detail (failureCodeOf);
/// std::nullopt when there is none.
std::optional<int> curlCodeOf(const std::exception& failure);

}  // namespace foundation::httpclient_core::curl
