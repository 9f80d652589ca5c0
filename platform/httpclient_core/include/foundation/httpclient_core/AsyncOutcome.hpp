#pragma once

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <exception>
#include <vector>

namespace foundation::httpclient_core {

/// How one asynchronous request ended: its response, or the failure its future threw.
struct AsyncOutcome {
    RequestId id = 0;
    /// The response; empty (default-constructed) when the request failed.
    HttpResponse response;
    /// Null on success; else HttpRequestTimeoutException, HttpRequestCancelledException,
    /// HttpRequestFailedException, or std::future_error (broken_promise: the request could not
    /// be started; no_state: the future had been used already).
    std::exception_ptr error;

    bool succeeded() const noexcept { return error == nullptr; }
};

/// Waits until every request has ended and gives their outcomes in the order of the
/// requests. A failure is an outcome, not an exception: the others are still waited for.
///
///     std::vector<AsyncResponse> pending;
///     for (const auto& url : urls) {
///         pending.push_back(client->makeAsyncRequest(HttpRequest(HttpMethod::GET, url)));
///     }
///     for (AsyncOutcome& outcome : waitAll(std::move(pending))) { ... }
///
/// Blocks without limit: the client's time-outs (or a cancellation from another thread) bound
/// the wait. Call it on a thread of the host, never inside a completion handler, which would
/// wait on itself.
/// @throws std::bad_alloc
std::vector<AsyncOutcome> waitAll(std::vector<AsyncResponse> responses);

}  // namespace foundation::httpclient_core
