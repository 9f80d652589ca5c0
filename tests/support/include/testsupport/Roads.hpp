#pragma once

// The two roads a request travels, for tests that hold a behaviour on both. Header only: it
// calls the client through its platform interface.
#include <foundation/httpclient_core/HttpClient.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

namespace testsupport {

/// makeRequest on the caller's thread, or makeAsyncRequest and its future.
enum class Road { Sync, Async };

/// Names a test parameter ("Sync", "Async").
inline std::string PrintToString(Road road) {
    return road == Road::Sync ? "Sync" : "Async";
}

/// Makes the request on that road; an asynchronous one is waited for, with a generous bound.
/// @throws what the request throws; std::runtime_error when the bound passes.
inline foundation::httpclient_core::HttpResponse runOn(
    Road road, const foundation::httpclient_core::HttpClient& client,
    foundation::httpclient_core::HttpRequest request) {
    if (road == Road::Sync) {
        return client.makeRequest(std::move(request));
    }
    foundation::httpclient_core::AsyncResponse pending =
        client.makeAsyncRequest(std::move(request));
    if (pending.response.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("the asynchronous request did not complete");
    }
    return pending.response.get();
}

}  // namespace testsupport
