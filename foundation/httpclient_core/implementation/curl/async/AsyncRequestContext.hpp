#pragma once

#include "curl/transfer/PooledCurlHandle.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;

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

    /// Calls the handler once, moving the request and the response into it.
    void finish(std::exception_ptr error);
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
};

}  // namespace foundation::httpclient_core::curl
