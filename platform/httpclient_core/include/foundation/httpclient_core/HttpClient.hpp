#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>

namespace foundation::httpproxy {
class ProxySelector;
}

namespace foundation::httpclient_core {

/// Identifies one asynchronous request of a client, for cancellation.
using RequestId = std::uint64_t;

/// An asynchronous request in flight: its id (to cancel it) and the future of its response.
/// The future throws the request's failure (HttpRequestTimeoutException, ...).
struct AsyncResponse {
    RequestId id = 0;
    std::future<HttpResponse> response;
};

/// The HTTP client service.
///
/// Synchronous requests run on the calling thread; asynchronous ones run on the client's I/O
/// threads and report to their CompletionHandler on a callback thread. Every operation may be
/// called from any thread at any time.
/// Distinct objects: safe. Shared objects: safe.
class HttpClient {
public:
    virtual ~HttpClient();

    /// The proxy selector asked for the proxy of every request; may be empty (no proxy).
    virtual std::shared_ptr<httpproxy::ProxySelector> getProxySelector() const = 0;
    /// Replaces the proxy selector for requests made afterwards; empty means no proxy.
    virtual void setProxySelector(std::shared_ptr<httpproxy::ProxySelector> selector) = 0;

    /// Runs the request on this thread; the response's body is kept in memory.
    /// HTTP error statuses are responses, not failures.
    /// @throws HttpRequestTimeoutException, HttpRequestCancelledException (the progress callback
    ///         asked to stop), HttpRequestFailedException (any other failure);
    ///         std::invalid_argument, before anything is sent, for framing headers that cannot
    ///         be sent safely or a configuration of the request's own that is refused.
    virtual HttpResponse makeRequest(HttpRequest request) const;

    /// Starts the request and returns its id at once; the handler receives the outcome.
    /// @throws std::invalid_argument as makeRequest does, before the request exists (the
    ///         handler is then not called).
    virtual RequestId makeAsyncRequest(HttpRequest request, CompletionHandler handler) const;
    /// Starts the request and returns its id and the future of its response.
    virtual AsyncResponse makeAsyncRequest(HttpRequest request) const;

    /// Cancels one asynchronous request; its handler receives HttpRequestCancelledException.
    /// An unknown or finished id is ignored. Does not wait.
    virtual void cancelAsyncRequest(const RequestId& id) = 0;
    /// Cancels every asynchronous request made so far, those waiting to be repeated included,
    /// and ends the wait of every synchronous request between its attempts (it then throws
    /// HttpRequestCancelledException); a synchronous transfer in progress goes on. Does not
    /// wait.
    virtual void cancelAllAsyncRequests() = 0;

    /// New defaults for later requests (the number of handles and threads stays as built).
    /// A request's own configuration (HttpRequest::setClientConfiguration) replaces these
    /// defaults as a whole for that request: start it from getClientConfiguration() to change
    /// only some settings. New cookie settings take a new cookie jar for the requests started
    /// afterwards (the one in force is saved to its file first); a request's own
    /// configuration cannot change them.
    /// @throws std::invalid_argument naming a refused setting (or a cookie file that exists
    ///         but cannot be read); the defaults in force stay.
    virtual void setClientConfiguration(const ClientConfiguration& configuration) = 0;

    /// Like makeRequest, into a response the caller prepared (for example one whose body
    /// goes to a file).
    HttpResponse makeRequest(HttpRequest request, HttpResponse response) const;
    /// Like makeAsyncRequest, into a response the caller prepared.
    RequestId makeAsyncRequest(HttpRequest request, HttpResponse response,
                               CompletionHandler handler) const;

protected:
    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    virtual void makeRequestImpl(const HttpRequest& request, HttpResponse& response) const = 0;
    virtual void makeAsyncRequestImpl(HttpRequest request, HttpResponse response, RequestId id,
                                      CompletionHandler handler) const = 0;

public:
    // Declared after every other virtual operation, so that those keep their places in the
    // table of virtual functions for code built against the earlier interface.

    /// The configuration requests run with when they bring none of their own: the last one
    /// set (or the one the client was built with), with maxThreads and maxRequestsPerThread
    /// as the client was built.
    virtual ClientConfiguration getClientConfiguration() const = 0;

    /// Writes the client's cookies to its cookie file now (they are also written when the
    /// client is destroyed). Does nothing for a client without a cookie store or file.
    /// @throws std::runtime_error when the file cannot be written.
    virtual void saveCookies();

    /// Writes the client's HSTS cache to its file now (it is also written when the setting
    /// changes and when the client is destroyed). Does nothing for a client without an HSTS
    /// cache or file.
    /// @throws std::runtime_error when the file cannot be written.
    virtual void saveHsts();

protected:
    /// The next id of the sequence the asynchronous requests draw from; an implementation
    /// that names its synchronous requests too takes theirs here, so no two share one.
    RequestId nextRequestId() const noexcept;

private:
    mutable std::atomic<RequestId> nextId_{0};
};

}  // namespace foundation::httpclient_core
