#include "curl/async/PendingAsyncRequest.hpp"

#include "curl/async/AsyncRequest.hpp"
#include "curl/async/IOExecutorPool.hpp"

namespace foundation::httpclient_core::curl {

PendingAsyncRequest::PendingAsyncRequest(IOExecutorPool* executors,
                                         std::shared_ptr<httpproxy::ProxySelector> selector,
                                         HttpRequest request, HttpResponse response,
                                         std::uint64_t id, CompletionHandler handler)
    : context_(std::make_unique<HttpRequest>(std::move(request)),
               std::make_unique<HttpResponse>(std::move(response)), id, std::move(handler)) {
    context_.setStart(executors, std::move(selector));
}

void PendingAsyncRequest::start(PooledCurlHandle& lease) {
    context_.applyTo(*lease, context_.selector());
    IOExecutorPool* executors = context_.executors();
    AsyncRequest request(std::move(lease), std::move(context_));
    try {
        executors->schedule(std::move(request));
    } catch (...) {
        // schedule() takes the request over only once a CurlIO holds it; until then the parts
        // come back here, so the caller can return the handle and report the failure.
        if (request.easyHandle() != nullptr) {
            lease = request.takeLease();
            context_ = request.takeContext();
        }
        throw;
    }
}

}  // namespace foundation::httpclient_core::curl
