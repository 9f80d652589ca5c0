#pragma once

#include <foundation/httpclient_core/HttpVersion.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>
#include <foundation/httpclient_core/TransactionReport.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace foundation::httpclient_core {

/// The points in a request's life that a RequestObserver is told of, in the order they come
/// for one attempt. Per request: Queued first, then for each attempt Started, then for each
/// request the attempt sends (a redirect or an authentication round sends another) Connected
/// (after TlsDone for a new TLS connection), RequestSent and FirstByte, a Redirect before the
/// one that follows a redirect, and between attempts Repeat; Finished or Failed last, once.
enum class RequestEventKind : int {
    /// The client took the request (makeRequest, makeAsyncRequest). A request refused before
    /// that (std::invalid_argument, a client that is closing) has no events at all.
    Queued = 0,
    /// An attempt began: it has an easy handle and its transfer starts now.
    Started,
    /// A connection is ready for the request: reusedConnection, the addresses, httpVersion.
    Connected,
    /// A new TLS connection finished its handshake: tlsVersion, tlsCipher.
    TlsDone,
    /// The request went out whole: its head, and its body when it has one.
    RequestSent,
    /// The first line of the response arrived: statusCode (also an interim 1xx), httpVersion.
    FirstByte,
    /// libcurl follows a redirect: statusCode (3xx) and url, where it goes.
    Redirect,
    /// The attempt ended in a way the retry policy repeats: reason, statusCode or failure,
    /// wait before the next attempt.
    Repeat,
    /// The request ended with a response: statusCode, report.
    Finished,
    /// The request ended with a failure, a cancellation included: failure.
    Failed,
};

/// "queued", "started", "connected", "tls-done", "request-sent", "first-byte", "redirect",
/// "repeat", "finished", "failed"; "" for a value outside the enumeration.
std::string_view toString(RequestEventKind kind) noexcept;

/// One event of one request. Which fields beyond the first five are set depends on kind.
///
/// Where each comes from, and how close its time is to the moment it names:
/// - Queued, Started, Repeat, Finished, Failed: the client's own steps, timed when they happen
///   (Started of an asynchronous request when its I/O thread adds it to the multi handle).
/// - TlsDone, Connected: libcurl's pre-request callback (CURLOPT_PREREQFUNCTION), which runs
///   as soon as the connection is ready for the request and before anything is sent; a new TLS
///   connection's handshake has just ended then (tlsHandshake holds libcurl's measure of its
///   length, CURLINFO_APPCONNECT_TIME_T less CURLINFO_CONNECT_TIME_T).
/// - RequestSent: with a body, when the read callback has handed libcurl its last byte (libcurl
///   writes it in the same pass); without one, libcurl writes the head right after the
///   pre-request callback, in the same call, and the event is told when the first response
///   byte arrives, with the time of Connected. So it is not told for a request whose response
///   never began, and it may come after FirstByte when a server answers before the body has
///   been sent whole.
/// - FirstByte: the header callback, called as soon as libcurl has read the status line.
/// - Redirect: timed at the end of the 3xx response's head, told when libcurl sends the next
///   request (only then is it known that libcurl follows it); url is libcurl's effective URL.
/// Times are std::chrono::steady_clock's.
struct RequestEvent {
    RequestEventKind kind = RequestEventKind::Queued;
    /// The request's id: an asynchronous request's own (makeAsyncRequest's); a synchronous one
    /// draws one from the same sequence.
    std::uint64_t id = 0;
    /// The attempt the event belongs to, from 1; a Repeat's is the attempt that ended.
    unsigned attempt = 1;
    /// When it happened (see above).
    std::chrono::steady_clock::time_point at;
    /// at less the time the request was queued.
    std::chrono::microseconds sinceQueued{0};

    /// Queued: whether makeRequest (on the caller's thread) took it.
    bool synchronous = false;
    /// Queued: the method as the request line names it.
    std::string method;
    /// Queued: the request's URL; Redirect: where the redirect leads. It may hold user
    /// information: write toRedactedString() to logs.
    URL url;

    /// Connected: whether the connection had carried a request before.
    bool reusedConnection = false;
    /// Connected: the numeric address and port of the peer (the proxy's when one is used),
    /// and of this side.
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    std::string localAddress;
    std::uint16_t localPort = 0;
    /// Connected: the protocol the connection speaks (ALPN for TLS, HTTP/1.1 for plain;
    /// Unknown where libcurl does not tell). FirstByte: the version of the response.
    HttpVersion httpVersion = HttpVersion::Unknown;

    /// TlsDone: "TLSv1.3", "TLSv1.2", ..., and the cipher suite's name.
    std::string tlsVersion;
    std::string tlsCipher;
    /// TlsDone: how long the handshake took, as libcurl measured it.
    std::chrono::microseconds tlsHandshake{0};

    /// FirstByte, Redirect, Finished: the status; Repeat: the status repeated (0 for a
    /// failure).
    int statusCode = 0;

    /// Repeat: why, and how long the client waits before the next attempt.
    RetryReason reason = RetryReason::None;
    std::chrono::milliseconds wait{0};
    /// Repeat: the failure that is repeated (null for a status); Failed: how the request
    /// ended (HttpRequestTimeoutException, HttpRequestCancelledException, ...).
    std::exception_ptr failure;

    /// Finished: the response's transaction report.
    std::optional<TransactionReport> report;
};

/// Told of the events of each request of the clients whose configuration names it
/// (ClientConfiguration::setRequestObserver), a request's own configuration included.
///
/// Called on the client's observer thread, one event after another in the order they
/// happened for each request, never while the client holds a lock, and never on a thread
/// that drives a transfer: an observer that is slow costs no request any time. What it may
/// cost instead is memory: a client holds up to EVENT_BACKLOG events the observer has not
/// taken yet, and drops what comes beyond that (told with onEventsDropped) rather than hold a
/// request back. An observer that throws costs the client nothing but an error line in its
/// verbose log; the next event is told as usual. The observer may call its client (cancel a
/// request, make one); a synchronous request made there holds up the events behind it for its
/// length. The thread starts with the first event and ends with the client, after every event of
/// its requests has been told. An observer that several clients name is called on each one's thread
/// and must be safe for that.
class RequestObserver {
public:
    /// The most events a client keeps for its observers before it drops new ones.
    static constexpr std::size_t EVENT_BACKLOG = 16384;

    virtual ~RequestObserver();

    virtual void onEvent(const RequestEvent& event) = 0;
    /// count events of this observer were dropped since it was last told, because it fell
    /// EVENT_BACKLOG behind or no memory or thread could be had; told before the next event.
    virtual void onEventsDropped(std::uint64_t count);

    /// An observer that calls the function for each event.
    static std::shared_ptr<RequestObserver> fromFunction(
        std::function<void(const RequestEvent&)> function);

protected:
    RequestObserver() = default;
    RequestObserver(const RequestObserver&) = default;
    RequestObserver& operator=(const RequestObserver&) = default;
};

}  // namespace foundation::httpclient_core
