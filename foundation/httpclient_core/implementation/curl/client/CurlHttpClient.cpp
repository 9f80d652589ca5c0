#include "curl/client/CurlHttpClient.hpp"

#include "curl/async/IOExecutorPool.hpp"
#include "curl/async/PendingAsyncRequest.hpp"
#include "curl/transfer/BodyFraming.hpp"
#include "curl/transfer/ConfigurationCheck.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/RequestSetup.hpp"
#include "curl/transfer/ResponseCapture.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <stdexcept>

namespace foundation::httpclient_core::curl {

namespace {

const ClientConfiguration& checked(const ClientConfiguration& configuration) {
    checkPoolSizes(configuration);
    checkConfiguration(configuration);
    return configuration;
}

}  // namespace

// What a request is refused for is decided before it takes a handle or a place in the queue,
// so a refused request leaves nothing behind.
void CurlHttpClient::checkRequest(const HttpRequest& request) const {
    static_cast<void>(planBodyFraming(request));
    if (request.hasClientConfiguration()) {
        const ClientConfiguration configuration = request.getClientConfiguration();
        checkConfiguration(configuration);
        warnIfInsecure(configuration);
    }
}

void CurlHttpClient::warnIfInsecure(const ClientConfiguration& configuration) const noexcept {
    // A warning, not a debug line: turning verification off must not go unheard because
    // tracing is off. Once per client, so that a host sending every request this way is not
    // flooded.
    if (configuration.insecureSkipCertificateVerification() && !insecureWarned_.exchange(true)) {
        logger_.warning(
            "TLS certificate verification is off (insecureSkipCertificateVerification): any "
            "server is accepted, and the connection can be read and changed by anyone on the "
            "path");
    }
}

CurlHttpClient::CurlHttpClient(std::shared_ptr<LibCurlInitializer> libcurlInitializer,
                               std::shared_ptr<httpproxy::ProxySelector> proxySelector,
                               std::shared_ptr<LogService> logService,
                               ClientConfiguration configuration)
    : libcurlInitializer_(std::move(libcurlInitializer)),
      proxySelector_(std::move(proxySelector)),
      logger_(Logger::fromEnvironment(std::move(logService))),
      configuration_(checked(configuration)),
      handlePool_(1, configuration_.maxThreads() * configuration_.maxRequestsPerThread(),
                  configuration_, logger_) {
    warnIfInsecure(configuration_);
}

CurlHttpClient::CurlHttpClient(ClientConfiguration configuration)
    : CurlHttpClient(nullptr, nullptr, nullptr, std::move(configuration)) {}

CurlHttpClient::~CurlHttpClient() {
    // Waiting requests are called back here; running ones are cancelled on their threads, and
    // destroying the executor pool (first, as the last member before the mutex) waits for them.
    cancelAllAsyncRequests();
}

std::shared_ptr<httpproxy::ProxySelector> CurlHttpClient::getProxySelector() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return proxySelector_;
}

void CurlHttpClient::setProxySelector(std::shared_ptr<httpproxy::ProxySelector> selector) {
    std::lock_guard<std::mutex> lock(mutex_);
    proxySelector_ = std::move(selector);
}

void CurlHttpClient::setClientConfiguration(const ClientConfiguration& configuration) {
    // A configuration libcurl refuses would stay stored and fail every handle it reaches,
    // including the ones that waiting requests need.
    checkConfiguration(configuration);
    handlePool_.reconfigure(configuration);
    warnIfInsecure(configuration);
}

ClientConfiguration CurlHttpClient::getClientConfiguration() const {
    ClientConfiguration configuration = *handlePool_.defaults().configuration();
    // Pool and executors keep the sizes they were built with, whatever was set later.
    configuration.setMaxThreads(configuration_.maxThreads())
        .setMaxRequestsPerThread(configuration_.maxRequestsPerThread());
    // So does the cookie store.
    configuration.setKeepCookies(configuration_.keepsCookies())
        .setCookieFile(configuration_.cookieFile());
    return configuration;
}

void CurlHttpClient::saveCookies() {
    handlePool_.defaults().saveCookies();
}

IOExecutorPool& CurlHttpClient::ioExecutors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ioExecutorPool_) {
        ioExecutorPool_ = std::make_unique<IOExecutorPool>(
            configuration_.maxThreads(), configuration_.maxRequestsPerThread(), logger_);
    }
    return *ioExecutorPool_;
}

bool CurlHttpClient::hasIOExecutors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ioExecutorPool_ != nullptr;
}

void CurlHttpClient::makeRequestImpl(const HttpRequest& request, HttpResponse& response) const {
    logger_.debug("Making request ", request.getMethodName(), " ", request.getURL());
    checkRequest(request);
    PooledCurlHandle lease = handlePool_.acquire();
    {
        const std::shared_ptr<httpproxy::ProxySelector> selector = getProxySelector();
        applyRequest(*lease, request, response, selector);
    }
    const long code = performTransfer(*lease);
    response.setResponseCode(static_cast<HttpResponseCode>(code));
    response.setTransactionReport(makeTransactionReport(*lease));
    response.getResponseBody().flush();
}

long CurlHttpClient::performTransfer(CurlEasyHandle& handle) {
    const CURLcode result = curl_easy_perform(handle.get());
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpRequestTimeoutException();
        case CURLE_ABORTED_BY_CALLBACK:
            throw HttpRequestCancelledException();
        case CURLE_OK:
            checkResponseHeadComplete(handle);
            return queryResponseCode(handle);
        default:
            throw CurlRuntimeException(result, handle.errorText());
    }
}

void CurlHttpClient::makeAsyncRequestImpl(HttpRequest request, HttpResponse response, RequestId id,
                                          CompletionHandler handler) const {
    logger_.debug("Making async request ", request.getMethodName(), " ", request.getURL());
    // Refused here, on the caller's thread, like an invalid header: the request never existed,
    // so its handler is not called.
    checkRequest(request);
    std::shared_ptr<httpproxy::ProxySelector> selector = getProxySelector();
    IOExecutorPool& executors = ioExecutors();
    handlePool_.acquireOrEnqueue(PendingAsyncRequest(&executors, std::move(selector),
                                                     std::move(request), std::move(response), id,
                                                     std::move(handler)));
}

void CurlHttpClient::cancelAsyncRequest(const RequestId& id) {
    logger_.debug("cancelAsyncRequest ", id);
    if (handlePool_.cancelPending(id)) {
        return;
    }
    ioExecutors().cancelRequest(id);
}

void CurlHttpClient::cancelAllAsyncRequests() {
    logger_.debug("cancelAllAsyncRequests");
    handlePool_.cancelAllPending();
    // Without executors nothing runs; making them here would allocate in the destructor.
    IOExecutorPool* executors = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        executors = ioExecutorPool_.get();
    }
    if (executors != nullptr) {
        executors->cancelAllRequests();
    }
}

}  // namespace foundation::httpclient_core::curl
