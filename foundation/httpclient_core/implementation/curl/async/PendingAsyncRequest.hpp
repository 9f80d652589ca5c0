#pragma once

#include "curl/async/AsyncRequestContext.hpp"
#include "curl/transfer/PooledCurlHandle.hpp"

#include <foundation/httpproxy/ProxySelector.hpp>

#include <cstdint>
#include <exception>
#include <memory>

namespace foundation::httpclient_core::curl {

class IOExecutorPool;

/// An asynchronous request that has no easy handle yet: made by the client, started or queued
/// by the handle pool. Move-only; owned by one thread at a time.
class PendingAsyncRequest {
public:
    PendingAsyncRequest(IOExecutorPool* executors,
                        std::shared_ptr<httpproxy::ProxySelector> selector, HttpRequest request,
                        HttpResponse response, std::uint64_t id, CompletionHandler handler);
    PendingAsyncRequest(PendingAsyncRequest&&) noexcept = default;
    PendingAsyncRequest& operator=(PendingAsyncRequest&&) noexcept = default;

    std::uint64_t id() const noexcept { return context_.id(); }

    /// Sets the request up on the leased handle and schedules it on the IO executor pool.
    /// Takes the lease over only when it succeeds: after an exception this record still holds
    /// its context and the caller still holds the lease.
    /// @throws what request setup or scheduling throws.
    void startTransfer(PooledCurlHandle& lease);

    /// Calls the handler at once with HttpRequestCancelledException.
    void cancel() { context_.cancel(); }
    /// Calls the handler at once with the given failure (a start that failed with no caller to
    /// report to).
    void fail(std::exception_ptr error) { context_.finish(std::move(error)); }

private:
    IOExecutorPool* executors_;
    std::shared_ptr<httpproxy::ProxySelector> proxySelector_;
    AsyncRequestContext context_;
};

}  // namespace foundation::httpclient_core::curl
