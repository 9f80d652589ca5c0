#include "curl/async/AsyncRequestContext.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/RequestSetup.hpp"
#include "curl/transfer/ResponseCapture.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

namespace foundation::httpclient_core::curl {

void AsyncRequestContext::applyTo(CurlEasyHandle& handle,
                                  std::shared_ptr<httpproxy::ProxySelector> selector) {
    applyRequest(handle, *request_, *response_, selector);
}

void AsyncRequestContext::complete(PooledCurlHandle& lease, std::exception_ptr error) {
    if (!error) {
        try {
            checkResponseHeadComplete(*lease);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!error) {
        response_->setResponseCode(static_cast<HttpResponseCode>(queryResponseCode(*lease)));
        response_->setTransactionReport(makeTransactionReport(*lease));
        response_->getResponseBody().flush();
    }
    lease.reset();
    finish(std::move(error));
}

void AsyncRequestContext::finish(std::exception_ptr error) {
    if (!handler_ || !request_ || !response_) {
        return;  // already finished, or moved from
    }
    handler_(std::move(*request_), std::move(*response_), std::move(error));
}

void AsyncRequestContext::cancel() {
    finish(std::make_exception_ptr(HttpRequestCancelledException()));
}

}  // namespace foundation::httpclient_core::curl
