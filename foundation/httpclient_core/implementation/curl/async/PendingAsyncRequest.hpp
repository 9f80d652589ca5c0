#pragma once

#include "curl/async/AsyncRequestContext.hpp"
#include "curl/transfer/PooledCurlHandle.hpp"
#include "curl/transfer/WaitingTransfer.hpp"

#include <foundation/httpproxy/ProxySelector.hpp>

#include <cstdint>
#include <exception>
#include <memory>

namespace foundation::httpclient_core::curl {

class IOExecutorPool;

/// An asynchronous request that has no easy handle yet: made by the client, started or queued
/// by the handle pool. Owned by one thread at a time.
class PendingAsyncRequest final : public WaitingTransfer {
public:
    PendingAsyncRequest(IOExecutorPool* executors,
                        std::shared_ptr<httpproxy::ProxySelector> selector, HttpRequest request,
                        HttpResponse response, std::uint64_t id, CompletionHandler handler);
    /// A request started again (a repeat): the context knows where it goes.
    explicit PendingAsyncRequest(AsyncRequestContext context) noexcept
        : context_(std::move(context)) {}
    PendingAsyncRequest(const PendingAsyncRequest&) = delete;
    PendingAsyncRequest& operator=(const PendingAsyncRequest&) = delete;

    std::uint64_t id() const noexcept override { return context_.id(); }
    std::string_view url() const noexcept override { return context_.url(); }
    /// Runs the handler on the I/O thread instead of the callback thread.
    void setHandlerOnIOThread(bool onIOThread) noexcept {
        context_.setHandlerOnIOThread(onIOThread);
    }

    /// Sets the request up on the leased handle and schedules it on the IO executor pool.
    /// Takes the lease over only when it succeeds: after an exception this record still holds
    /// its context and the caller still holds the lease.
    /// @throws what request setup or scheduling throws.
    void start(PooledCurlHandle& lease) override;

    /// Calls the handler at once with HttpRequestCancelledException.
    void cancel() override { context_.cancel(); }
    /// Calls the handler at once with the given failure (a start that failed with no caller to
    /// report to).
    void fail(std::exception_ptr error) override { context_.finish(std::move(error)); }

    /// The request's retry policy and observer, if it has either.
    void setAttempts(std::unique_ptr<RequestAttempts> attempts) noexcept {
        context_.setAttempts(std::move(attempts));
    }
    /// Its start failed on the caller's thread, which gets the exception; the handler is not
    /// called, the observer is told.
    void abandon(const std::exception_ptr& error) noexcept { context_.abandon(error); }

private:
    AsyncRequestContext context_;
};

}  // namespace foundation::httpclient_core::curl
