#include <foundation/httpclient_core/HttpClient.hpp>

namespace foundation::httpclient_core {

HttpClient::~HttpClient() = default;

void HttpClient::saveCookies() {}

void HttpClient::saveHsts() {}

RequestId HttpClient::nextRequestId() const noexcept {
    // fetch_add returns the count before the increment, so concurrent callers get different ids.
    // Relaxed order suffices because the id publishes no other data.
    return nextId_.fetch_add(1, std::memory_order_relaxed);
}

HttpResponse HttpClient::makeRequest(HttpRequest request) const {
    return makeRequest(std::move(request), HttpResponse());
}

HttpResponse HttpClient::makeRequest(HttpRequest request, HttpResponse response) const {
    makeRequestImpl(request, response);
    return response;
}

RequestId HttpClient::makeAsyncRequest(HttpRequest request, CompletionHandler handler) const {
    return makeAsyncRequest(std::move(request), HttpResponse(), std::move(handler));
}

RequestId HttpClient::makeAsyncRequest(HttpRequest request, HttpResponse response,
                                       CompletionHandler handler) const {
    const RequestId id = nextRequestId();
    makeAsyncRequestImpl(std::move(request), std::move(response), id, std::move(handler));
    return id;
}

AsyncResponse HttpClient::makeAsyncRequest(HttpRequest request) const {
    // The promise lives inside the handler's callable: a handler destroyed without being
    // called breaks it, and the consumer's future reports broken_promise instead of hanging.
    std::promise<HttpResponse> promise;
    // Must be taken before the promise moves into the lambda, as a moved-from promise has no
    // state.
    auto future = promise.get_future();
    CompletionHandler handler([promise = std::move(promise)](HttpRequest, HttpResponse response,
                                                             std::exception_ptr error) mutable {
        // The error decides: when it is set, the response is dropped and the future throws.
        if (error) {
            promise.set_exception(std::move(error));
        } else {
            promise.set_value(std::move(response));
        }
    });
    const RequestId id = makeAsyncRequest(std::move(request), HttpResponse(), std::move(handler));
    return AsyncResponse{id, std::move(future)};
}

}  // namespace foundation::httpclient_core
