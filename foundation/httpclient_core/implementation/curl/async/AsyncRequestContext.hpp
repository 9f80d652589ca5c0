#pragma once

#include "curl/transfer/PooledCurlHandle.hpp"
#include "curl/transfer/RequestAttempts.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;
class IOExecutorPool;

/// What the consumer gave and will get back: the request and the response (on the heap,
/// because libcurl points at them during the transfer), the request id and the handler.
/// Move-only; owned by one thread at a time.
class AsyncRequestContext {
public:
    AsyncRequestContext(std::unique_ptr<HttpRequest> request,
                        std::unique_ptr<HttpResponse> response, std::uint64_t id,
                        CompletionHandler handler)
        : request_(std::move(request)),
          response_(std::move(response)),
          id_(id),
          handler_(std::move(handler)) {}
    AsyncRequestContext(AsyncRequestContext&&) noexcept = default;
    AsyncRequestContext& operator=(AsyncRequestContext&&) noexcept = default;

    std::uint64_t id() const noexcept { return id_; }
    /// Whether the handler runs on the I/O thread that ran the transfer (HandlerThread::IOThread)
    /// rather than on the callback thread.
    bool handlerOnIOThread() const noexcept { return handlerOnIOThread_; }
    void setHandlerOnIOThread(bool onIOThread) noexcept { handlerOnIOThread_ = onIOThread; }

    /// The request's URL; empty once the request has been handed to the handler.
    const std::string& url() const noexcept;

    /// Where a start of the request goes (its first, and each repeat's): the executor pool
    /// and the proxy selector read when the request was made.
    void setStart(IOExecutorPool* executors, std::shared_ptr<httpproxy::ProxySelector> selector);
    IOExecutorPool* executors() const noexcept { return executors_; }
    const std::shared_ptr<httpproxy::ProxySelector>& selector() const noexcept { return selector_; }

    /// The request's attempts, for a request with a retry policy or an observer; null else.
    void setAttempts(std::unique_ptr<RequestAttempts> attempts) noexcept;
    RequestAttempts* attempts() const noexcept { return attempts_.get(); }
    /// After an attempt, with the handle still leased: the wait before the next attempt, with
    /// request and response made ready for it, or none (see RequestAttempts::repeatAfter).
    std::optional<std::chrono::milliseconds> repeatAfter(CurlEasyHandle& handle,
                                                         std::exception_ptr& outcome,
                                                         const Logger& logger) noexcept;

    /// Request setup on the handle. @throws what the setup throws.
    void applyTo(CurlEasyHandle& handle, const std::shared_ptr<httpproxy::ProxySelector>& selector);

    /// The part of the completion that needs the easy handle, on the thread that ran the
    /// transfer: on success the status code and the transaction report.
    /// @return the outcome for the handler: error, or the failure found here (a response whose
    ///         head never ended).
    std::exception_ptr finishResponse(CurlEasyHandle& handle, std::exception_ptr error) noexcept;
    /// The rest, on the callback thread: flushes the body on success (a flush that throws makes
    /// that the outcome), then calls the handler. @throws what the handler throws.
    void deliver(std::exception_ptr error);
    /// Both steps in one go, giving the handle back (so the next waiting request may start on
    /// it) before the handler runs.
    void complete(PooledCurlHandle& lease, std::exception_ptr error);

    /// Calls the handler once, moving the request and the response into it; the observer is
    /// told how the request ended first.
    void finish(std::exception_ptr error);
    /// The request ends without its handler (its start failed on the caller's thread, which
    /// gets the exception): the observer is told.
    void abandon(const std::exception_ptr& error) noexcept;
    /// finish() with HttpRequestCancelledException.
    void cancel();

private:
    std::unique_ptr<HttpRequest> request_;
    std::unique_ptr<HttpResponse> response_;
    std::uint64_t id_;
    CompletionHandler handler_;
    // The response's header lines as the transfer left them, made into entries by deliver().
    std::string headerLines_;
    bool handlerOnIOThread_ = false;
    IOExecutorPool* executors_ = nullptr;
    std::shared_ptr<httpproxy::ProxySelector> selector_;
    std::unique_ptr<RequestAttempts> attempts_;
};

}  // namespace foundation::httpclient_core::curl
