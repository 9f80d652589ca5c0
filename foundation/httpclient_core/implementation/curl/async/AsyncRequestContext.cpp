#include "curl/async/AsyncRequestContext.hpp"

#include "curl/common/CurlErrors.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/RequestAttempts.hpp"
#include "curl/transfer/RequestSetup.hpp"
#include "curl/transfer/ResponseCapture.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

namespace foundation::httpclient_core::curl {

void AsyncRequestContext::setStart(IOExecutorPool* executors,
                                   std::shared_ptr<httpproxy::ProxySelector> selector) {
    executors_ = executors;
    selector_ = std::move(selector);
}

void AsyncRequestContext::setAttempts(std::unique_ptr<RequestAttempts> attempts) noexcept {
    attempts_ = std::move(attempts);
}

std::optional<std::chrono::milliseconds> AsyncRequestContext::repeatAfter(
    CurlEasyHandle& handle, std::exception_ptr& outcome, const Logger& logger) noexcept {
    if (!attempts_ || !request_ || !response_) {
        return std::nullopt;
    }
    return attempts_->repeatAfter(handle, outcome, *request_, *response_, logger);
}

const std::string& AsyncRequestContext::url() const noexcept {
    static const std::string none;
    return request_ ? request_->getURL().toAsciiString() : none;
}

void AsyncRequestContext::applyTo(CurlEasyHandle& handle,
                                  const std::shared_ptr<httpproxy::ProxySelector>& selector) {
    if (attempts_) {
        attempts_->attach(handle);
    }
    applyRequest(handle, *request_, *response_, selector);
}

std::exception_ptr AsyncRequestContext::finishResponse(CurlEasyHandle& handle,
                                                       std::exception_ptr error) noexcept {
    if (attempts_) {
        attempts_->noteEnded();
    }
    // Only the bytes move here, on the I/O thread; the entries are made in deliver().
    headerLines_ = takeHeaderLines(handle);
    if (handle.responseHead().observed()) {
        error = observedOutcome(handle, std::move(error));
    }
    if (error) {
        return error;
    }
    try {
        completeResponse(handle, *response_);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void AsyncRequestContext::deliver(std::exception_ptr error) {
    if (response_ && !headerLines_.empty()) {
        try {
            addHeaderLines(*response_, headerLines_);
        } catch (...) {
            error = error ? error : std::current_exception();
        }
        headerLines_ = std::string();
    }
    if (!error && response_) {
        try {
            response_->flushBody();
        } catch (...) {
            // The handler still learns how its request ended, with the body it could not have.
            error = std::current_exception();
        }
    }
    finish(std::move(error));
}

void AsyncRequestContext::complete(PooledCurlHandle& lease, std::exception_ptr error) {
    // This must come before the reset, because it still reads from the leased handle.
    error = finishResponse(*lease, std::move(error));
    lease.reset();
    deliver(std::move(error));
}

void AsyncRequestContext::finish(std::exception_ptr error) {
    if (!handler_ || !request_ || !response_) {
        return;  // already finished, or moved from
    }
    if (attempts_) {
        if (error) {
            attempts_->failed(error);
        } else {
            attempts_->finished(*response_);
        }
    }
    handler_(std::move(*request_), std::move(*response_), std::move(error));
}

void AsyncRequestContext::abandon(const std::exception_ptr& error) noexcept {
    if (attempts_) {
        attempts_->failed(error);
    }
}

void AsyncRequestContext::cancel() {
    finish(failureOf(HttpRequestCancelledException()));
}

}  // namespace foundation::httpclient_core::curl
