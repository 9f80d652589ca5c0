#include "curl/client/CurlHttpClient.hpp"

#include "curl/async/Executor.hpp"
#include "curl/async/IOExecutorPool.hpp"
#include "curl/async/PendingAsyncRequest.hpp"
#include "curl/client/Reaper.hpp"
#include "curl/common/RequestEventQueue.hpp"
#include "curl/transfer/BodyFraming.hpp"
#include "curl/transfer/ConfigurationCheck.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/RequestAttempts.hpp"
#include "curl/transfer/RequestSetup.hpp"
#include "curl/transfer/ResponseCapture.hpp"
#include "curl/transfer/TlsMaterial.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <cstdint>
#include <stdexcept>

namespace foundation::httpclient_core::curl {

namespace {

// The pool's first growth makes one handle: a client that only ever sends one request at a
// time never holds more. Later growths double up to the configured bound.
constexpr std::uint64_t INITIAL_HANDLES = 1;

ClientConfiguration checked(ClientConfiguration configuration) {
    checkPoolSizes(configuration, IOExecutorPool::maxExecutors());
    checkConfiguration(configuration);
    return configuration;
}

}  // namespace

// What a request is refused for is decided before it takes a handle or a place in the queue,
// so a refused request leaves nothing behind.
std::optional<ClientConfiguration> CurlHttpClient::checkRequest(const HttpRequest& request) const {
    // Any other value but OTHER (a request made from a method name) is no method at all.
    if (request.getHttpMethod() != HttpMethod::OTHER) {
        static_cast<void>(methodName(request.getHttpMethod()));
    }
    const BodyFraming framing = planBodyFraming(request);
    if (request.getUploadResumeOffset() != 0) {
        if (request.getHttpMethod() != HttpMethod::PUT ||
            framing.kind != BodyFraming::Kind::Length) {
            throw std::invalid_argument(
                "HttpRequest: a resumed upload must be a PUT with a Content-Length body");
        }
        if (request.getUploadResumeOffset() > framing.contentLength) {
            throw std::invalid_argument("HttpRequest: upload resume offset " +
                                        std::to_string(request.getUploadResumeOffset()) +
                                        " is past the body's " +
                                        std::to_string(framing.contentLength) + " bytes");
        }
    }
    if (!request.hasClientConfiguration()) {
        return std::nullopt;
    }
    std::optional<ClientConfiguration> configuration = request.getClientConfiguration();
    checkConfiguration(*configuration);
    warnIfInsecure(*configuration);
    return configuration;
}

RequestEventQueue* CurlHttpClient::observerEvents() const {
    Executor<RequestEventQueue>* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!observerThread_) {
            auto made = std::make_shared<Executor<RequestEventQueue>>(logger_);
            made->role().setLogger(logger_);
            observerThread_ = std::move(made);
        }
        thread = observerThread_.get();
    }
    try {
        thread->start();  // one atomic load once it runs
    } catch (...) {
        // No thread for now: the events wait (up to the backlog) for the next request's try.
        logger_.error(std::current_exception(), "Could not start the request observer's thread.");
    }
    return &thread->role();
}

std::unique_ptr<RequestAttempts> CurlHttpClient::attemptsFor(
    const HttpRequest& request, const std::optional<ClientConfiguration>& own,
    std::optional<RequestId> asyncId) const {
    RetryPolicy policy;
    std::shared_ptr<RequestObserver> observer;
    if (own) {
        policy = own->retryPolicy();
        observer = own->requestObserver();
    } else if (handlePool_->defaults().followsRequests()) {
        const std::shared_ptr<const ClientConfiguration> current =
            handlePool_->defaults().configuration();
        policy = current->retryPolicy();
        observer = current->requestObserver();
    }
    if (!policy.repeats() && !observer) {
        return nullptr;
    }
    RequestEventQueue* events = observer ? observerEvents() : nullptr;
    // A synchronous request draws its id from the asynchronous ones' sequence, only when it is
    // followed: the others' ids stay as they were.
    const RequestId id = asyncId ? *asyncId : nextRequestId();
    auto attempts = std::make_unique<RequestAttempts>(policy, std::move(observer), events, id,
                                                      !asyncId.has_value());
    attempts->queued(request);
    return attempts;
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
      configuration_(checked(std::move(configuration))),
      handlePool_(std::make_unique<CurlHandlePool>(
          INITIAL_HANDLES,
          static_cast<std::uint64_t>(
              transferCapacity(configuration_.maxThreads(), configuration_.maxRequestsPerThread())),
          configuration_, logger_)) {
    warnIfInsecure(configuration_);
}

CurlHttpClient::CurlHttpClient(ClientConfiguration configuration)
    : CurlHttpClient(nullptr, nullptr, nullptr, std::move(configuration)) {}

CurlHttpClient::~CurlHttpClient() {
    logger_.debug("cancelAllAsyncRequests");
    // Handlers that run from here on may still call this client: their new requests are
    // refused, their cancellations do nothing, and every object they reach stays alive until
    // the teardown below has ended.
    closing_ = true;
    repeatWaits_.interrupt();
    if ((ioExecutorPool_ && ioExecutorPool_->runsOnCurrentThread()) ||
        (observerThread_ && observerThread_->runsOnCurrentThread())) {
        // Joining this thread here would wait for ever. Everything the teardown needs moves to
        // a thread that is not the client's; this one goes back to its loop and so ends.
        auto handles = std::shared_ptr<CurlHandlePool>(std::move(handlePool_));
        auto executors = std::shared_ptr<IOExecutorPool>(std::move(ioExecutorPool_));
        auto observer = std::move(observerThread_);
        auto initializer = libcurlInitializer_;
        auto teardown = [handles, executors, observer, initializer]() mutable noexcept {
            handles->close();
            if (executors) {
                executors->shutDown();
            }
            executors.reset();  // before the handles: its transfers held leases of them
            observer.reset();   // after every event of the requests: tells what is queued
            handles.reset();
            initializer.reset();
        };
        try {
            Reaper::hand(teardown);
        } catch (...) {
            // No thread to finish on: the waiting requests are called back here and the running
            // ones are cancelled. The rest waits for this very thread, so it is left to the
            // reaper's drain, at the latest when the library is unloaded.
            logger_.error(std::current_exception(),
                          "Could not start a thread to finish the client's teardown.");
            handles->close();
            if (executors) {
                executors->cancelAllRequests();
            }
            try {
                Reaper::defer(std::move(teardown));
            } catch (...) {
                // Not even room for that: the pools are left alive, because cleaning them up
                // here would wait for this very thread.
                new std::shared_ptr<CurlHandlePool>(std::move(handles));
                new std::shared_ptr<IOExecutorPool>(std::move(executors));
                new std::shared_ptr<Executor<RequestEventQueue>>(std::move(observer));
            }
        }
        return;
    }
    // Waiting requests are called back here; running ones are cancelled on their threads, and
    // the shutdown of the executors waits until their handlers have run.
    handlePool_->close();
    if (ioExecutorPool_) {
        ioExecutorPool_->shutDown();
    }
    // Every request has ended: the observer is told the rest, then its thread ends.
    observerThread_.reset();
}

void CurlHttpClient::refuseWhenClosing() const {
    if (closing_) {
        throw HttpRequestFailedException("Http client is shutting down: request refused");
    }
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
    handlePool_->reconfigure(configuration);
    warnIfInsecure(configuration);
}

ClientConfiguration CurlHttpClient::getClientConfiguration() const {
    ClientConfiguration configuration = *handlePool_->defaults().configuration();
    // Pool and executors keep the sizes they were built with, whatever was set later.
    configuration.setMaxThreads(configuration_.maxThreads())
        .setMaxRequestsPerThread(configuration_.maxRequestsPerThread());
    return configuration;
}

void CurlHttpClient::saveCookies() {
    handlePool_->defaults().saveCookies();
}

void CurlHttpClient::saveHsts() {
    handlePool_->defaults().saveHsts();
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
    const std::optional<ClientConfiguration> own = checkRequest(request);
    refuseWhenClosing();
    if (std::unique_ptr<RequestAttempts> attempts = attemptsFor(request, own, std::nullopt)) {
        makeAttempts(request, response, *attempts);
        return;
    }
    PooledCurlHandle lease = handlePool_->acquire(request.getURL().toAsciiString());
    {
        const std::shared_ptr<httpproxy::ProxySelector> selector = getProxySelector();
        applyRequest(*lease, request, response, selector);
    }
    if (std::exception_ptr failure = performTransfer(*lease)) {
        std::rethrow_exception(failure);
    }
    // Read where they are: the handle's buffer keeps its room for its next request.
    addHeaderLines(response, lease->responseHead().lines);
    completeResponse(*lease, response);
    response.flushBody();
}

void CurlHttpClient::makeAttempts(const HttpRequest& request, HttpResponse& response,
                                  RequestAttempts& attempts) const {
    const std::string url = request.getURL().toAsciiString();
    try {
        for (;;) {
            PooledCurlHandle lease = handlePool_->acquire(url);
            attempts.attach(*lease);
            {
                const std::shared_ptr<httpproxy::ProxySelector> selector = getProxySelector();
                applyRequest(*lease, request, response, selector);
            }
            attempts.started();
            std::exception_ptr outcome = performTransfer(*lease);
            attempts.noteEnded();
            if (!outcome) {
                try {
                    addHeaderLines(response, lease->responseHead().lines);
                    completeResponse(*lease, response);
                } catch (...) {
                    outcome = std::current_exception();
                }
            }
            const std::optional<std::chrono::milliseconds> wait =
                attempts.repeatAfter(*lease, outcome, request, response, logger_);
            if (!wait) {
                if (outcome) {
                    std::rethrow_exception(outcome);
                }
                response.flushBody();
                attempts.finished(response);
                return;
            }
            // No handle is held while the request waits: others may use it meanwhile.
            lease.reset();
            if (!repeatWaits_.waitUntil(RequestAttempts::dueAfter(*wait)) || closing_) {
                throw HttpRequestCancelledException();
            }
        }
    } catch (...) {
        attempts.failed(std::current_exception());
        throw;
    }
}

std::exception_ptr CurlHttpClient::performTransfer(CurlEasyHandle& handle) {
    const CURLcode result = curl_easy_perform(handle.get());
    std::exception_ptr outcome;
    if (result != CURLE_OK) {
        // libcurl got empty bytes for a TLS file that could not be read; the reason names it.
        const TlsMaterial* tls = handle.tlsMaterial();
        const std::string& unreadable = tls != nullptr ? tls->failureFor(result) : std::string();
        outcome = transferOutcome(result, unreadable.empty() ? handle.errorText() : unreadable);
    }
    if (handle.responseHead().observed()) {
        outcome = observedOutcome(handle, std::move(outcome));
    }
    return outcome;
}

void CurlHttpClient::makeAsyncRequestImpl(HttpRequest request, HttpResponse response, RequestId id,
                                          CompletionHandler handler) const {
    logger_.debug("Making async request ", request.getMethodName(), " ", request.getURL());
    // Refused here, on the caller's thread, like an invalid header: the request never existed,
    // so its handler is not called.
    const std::optional<ClientConfiguration> own = checkRequest(request);
    refuseWhenClosing();
    std::shared_ptr<httpproxy::ProxySelector> selector = getProxySelector();
    IOExecutorPool& executors = ioExecutors();
    // A request's own configuration decides for it, as it does for every other setting.
    const bool onIOThread = own ? own->handlerThread() == HandlerThread::IOThread
                                : handlePool_->defaults().handlersOnIOThread();
    std::unique_ptr<RequestAttempts> attempts = attemptsFor(request, own, id);
    auto pending =
        std::make_unique<PendingAsyncRequest>(&executors, std::move(selector), std::move(request),
                                              std::move(response), id, std::move(handler));
    pending->setHandlerOnIOThread(onIOThread);
    pending->setAttempts(std::move(attempts));
    PendingAsyncRequest* made = pending.get();
    std::unique_ptr<WaitingTransfer> transfer = std::move(pending);
    try {
        // Refuses the request when the teardown has begun in the meantime.
        handlePool_->acquireOrEnqueue(std::move(transfer));
    } catch (...) {
        if (transfer) {
            made->abandon(std::current_exception());
        }
        throw;
    }
}

void CurlHttpClient::cancelAsyncRequest(const RequestId& id) {
    logger_.debug("cancelAsyncRequest ", id);
    if (handlePool_->cancelPending(id) || closing_) {
        return;  // a closing client has cancelled everything already
    }
    ioExecutors().cancelRequest(id);
}

void CurlHttpClient::cancelAllAsyncRequests() {
    logger_.debug("cancelAllAsyncRequests");
    // Synchronous requests waiting to be repeated give up too: a caller that cancels everything
    // should not have to wait out their back-off.
    repeatWaits_.interrupt();
    handlePool_->cancelAllPending();
    if (closing_) {
        return;
    }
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
