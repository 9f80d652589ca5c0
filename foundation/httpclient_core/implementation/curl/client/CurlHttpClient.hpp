#pragma once

#include "curl/client/RepeatWaits.hpp"
#include "curl/common/Logger.hpp"
#include "curl/transfer/CurlHandlePool.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <cppmicroservices/logservice/LogService.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;
class IOExecutorPool;
class RequestAttempts;
class RequestEventQueue;
template <class Role>
class Executor;

/// The HttpClient service object, on libcurl.
///
/// Synchronous requests run on the caller's thread on a pooled easy handle; asynchronous ones
/// run on I/O threads (one multi handle each) that the client starts on first use, with the
/// handlers called on a callback thread of the executor that ran the transfer. The client
/// owns its handle pool and its executors; nothing is shared with other clients but the
/// injected services.
///
/// A request's retry policy repeats it on the road it runs: a synchronous one waits between
/// its attempts on its caller's thread (ended early, with HttpRequestCancelledException, by
/// cancelAllAsyncRequests and by the client's teardown), an asynchronous one on its I/O
/// thread's timers (see CurlIO). A configuration that names a request observer gets the
/// client's observer thread (see RequestEventQueue), made with the first event.
///
/// Not copyable, not movable. Distinct objects: safe. Shared objects: safe.
class CurlHttpClient : public HttpClient {
public:
    using LibCurlInitializer = libcurlinitializer::LibCurlInitializer;
    using LogService = cppmicroservices::logservice::LogService;

    /// The component's constructor. Verbose logging is on when a log service is given and the
    /// environment variable ZQ_VERBOSE_HTTPCLIENT_CORE is set (to any value) now.
    /// @throws std::invalid_argument naming the setting when maxThreads() or
    ///         maxRequestsPerThread() is 0, their product is above the largest long, or
    ///         maxThreads() above IOExecutorPool::maxExecutors(), or the configuration is one
    ///         libcurl refuses (see ClientConfiguration); std::bad_alloc, std::runtime_error
    ///         (trust store).
    CurlHttpClient(std::shared_ptr<LibCurlInitializer> libcurlInitializer,
                   std::shared_ptr<httpproxy::ProxySelector> proxySelector,
                   std::shared_ptr<LogService> logService,
                   ClientConfiguration configuration = ClientConfiguration());
    /// A client without services: no logging and no proxy selection.
    explicit CurlHttpClient(ClientConfiguration configuration);
    /// Refuses new requests from here on (HttpRequestFailedException to their caller),
    /// cancels every asynchronous request, waits until every handler has run and every thread
    /// of the client has ended, then cleans up. On one of the client's own threads (its last
    /// owner let go in a handler or a progress callback) it cannot wait for that thread: it
    /// returns at once and a thread of its own finishes the same teardown (see Reaper).
    ~CurlHttpClient() override;

    std::shared_ptr<httpproxy::ProxySelector> getProxySelector() const override;
    void setProxySelector(std::shared_ptr<httpproxy::ProxySelector> selector) override;
    void cancelAsyncRequest(const RequestId& id) override;
    void cancelAllAsyncRequests() override;
    /// A new cookie setting takes effect for the requests started after the call (see
    /// CurlHandlePool::reconfigure).
    /// @throws std::invalid_argument naming the setting, for a configuration libcurl refuses
    ///         or a cookie file that exists but cannot be read; the configuration in force
    ///         stays.
    void setClientConfiguration(const ClientConfiguration& configuration) override;
    ClientConfiguration getClientConfiguration() const override;
    /// @throws std::runtime_error naming the cookie file when it cannot be written.
    void saveCookies() override;
    /// @throws std::runtime_error naming the HSTS file when it cannot be written.
    void saveHsts() override;

    /// The handle pool, for diagnostics and tests.
    const CurlHandlePool& handlePool() const noexcept { return *handlePool_; }
    /// The IO executor pool, created on first use.
    IOExecutorPool& ioExecutors() const;
    /// Whether the IO executor pool exists yet.
    bool hasIOExecutors() const;

protected:
    /// Both refuse, before anything is sent, a request whose framing headers are invalid or
    /// contradictory, or whose own configuration libcurl refuses (std::invalid_argument).
    void makeRequestImpl(const HttpRequest& request, HttpResponse& response) const override;
    void makeAsyncRequestImpl(HttpRequest request, HttpResponse response, RequestId id,
                              CompletionHandler handler) const override;

private:
    /// Runs the transfer. @return its failure (transferOutcome()), null for a response.
    static std::exception_ptr performTransfer(CurlEasyHandle& handle);
    void refuseWhenClosing() const;
    /// The first configuration accepted with certificate verification off logs a warning.
    void warnIfInsecure(const ClientConfiguration& configuration) const noexcept;
    /// @return the request's own configuration, if it has one.
    std::optional<ClientConfiguration> checkRequest(const HttpRequest& request) const;
    /// The record of a request that has a retry policy or an observer (its own configuration
    /// decides, else the client's); null for one with neither. Tells the observer Queued.
    /// asyncId: the id of an asynchronous request; a synchronous one draws one.
    std::unique_ptr<RequestAttempts> attemptsFor(const HttpRequest& request,
                                                 const std::optional<ClientConfiguration>& own,
                                                 std::optional<RequestId> asyncId) const;
    /// The queue of the client's observer thread, made and started when first needed.
    RequestEventQueue* observerEvents() const;
    /// A synchronous request with its attempts, each on a handle of its own.
    void makeAttempts(const HttpRequest& request, HttpResponse& response,
                      RequestAttempts& attempts) const;

    // The order matters. The initializer is declared first so that libcurl's global state
    // outlives every handle below; the executors are declared after the handle pool so that
    // they go first, since their transfers hold leases of its handles.
    std::shared_ptr<LibCurlInitializer> libcurlInitializer_;
    std::shared_ptr<httpproxy::ProxySelector> proxySelector_;
    Logger logger_;
    ClientConfiguration configuration_;
    // Made on first use; ended after the executors, since their requests' events come before
    // its own end.
    mutable std::shared_ptr<Executor<RequestEventQueue>> observerThread_;
    RepeatWaits repeatWaits_;
    // On the heap, so that a teardown handed to another thread can take them along.
    std::unique_ptr<CurlHandlePool> handlePool_;
    mutable std::unique_ptr<IOExecutorPool> ioExecutorPool_;
    mutable std::mutex mutex_;
    std::atomic<bool> closing_{false};
    mutable std::atomic<bool> insecureWarned_{false};
};

}  // namespace foundation::httpclient_core::curl
