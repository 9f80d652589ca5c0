#pragma once

#include "curl/common/Logger.hpp"

#include <foundation/httpclient_core/HttpVersion.hpp>
#include <foundation/httpclient_core/RequestObserver.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>
#include <foundation/httpclient_core/TransactionReport.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace foundation::httpclient_core {
class HttpRequest;
class HttpResponse;
}  // namespace foundation::httpclient_core

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;
class RequestEventQueue;

/// One request's life over its attempts, kept for its retry policy and its observer; made only
/// for a request that has either, so that a request with neither costs nothing here.
///
/// It decides whether an attempt is made again, gets the request and its response ready for
/// that (body rewound, response emptied), and tells the observer (through the client's
/// RequestEventQueue) what happens. A transient status is decided on when its head ends: the
/// body of a response that will be repeated is then dropped on its way in (ResponseHead's
/// discardBody), so that it never reaches the consumer's stream. A failure is decided on when
/// the attempt ends; one whose body went partly into a stream the consumer supplied is not
/// repeated (the stream cannot be emptied), nor is a request whose body cannot be rewound.
///
/// The handle it is attached to points at it (CurlEasyHandle::attempts()) for libcurl's
/// callbacks, which call the on...() hooks on the thread that drives the transfer.
/// Used by one thread at a time: the request's. Not copyable, not movable (handles point at it).
class RequestAttempts {
public:
    /// observer may be empty (then events is not used and may be null).
    RequestAttempts(RetryPolicy policy, std::shared_ptr<RequestObserver> observer,
                    RequestEventQueue* events, std::uint64_t id, bool synchronous);
    RequestAttempts(const RequestAttempts&) = delete;
    RequestAttempts& operator=(const RequestAttempts&) = delete;

    std::uint64_t id() const noexcept { return id_; }
    unsigned attempt() const noexcept { return attempt_; }
    const RetryPolicy& policy() const noexcept { return policy_; }
    bool observed() const noexcept { return observer_ != nullptr; }

    /// The client took the request: Queued.
    void queued(const HttpRequest& request) noexcept;
    /// The attempt is on the handle (before its request setup): the handle's callbacks reach
    /// this record until the handle is reset.
    void attach(CurlEasyHandle& handle) noexcept;
    /// The attempt's transfer starts: Started.
    void started() noexcept;

    // Hooks of libcurl's callbacks, on the thread that drives the transfer.

    /// The connection for a request of the attempt is ready (pre-request callback).
    void onConnectionReady(CurlEasyHandle& handle, const char* primaryIp, int primaryPort,
                           const char* localIp, int localPort) noexcept;
    /// A status line arrived.
    void onStatusLine(CurlEasyHandle& handle, int statusCode, HttpVersion version) noexcept;
    /// The head that began with the last status line ended.
    void onHeadEnd(CurlEasyHandle& handle) noexcept;
    /// The read callback handed libcurl the body's last byte.
    void onBodySent() noexcept;

    /// After the attempt, while its handle is still leased: whether another is made. If so,
    /// the request's body has been rewound, the response emptied, Repeat told and the repeat
    /// logged, and the result is the wait; the caller gives the handle back, waits, and starts
    /// the next attempt. Otherwise the outcome stands (a transient one that is not repeated is
    /// logged with why).
    /// @param outcome the attempt's failure, null for a response; may be replaced by a failure
    ///        when a response whose body was dropped cannot be repeated after all.
    std::optional<std::chrono::milliseconds> repeatAfter(CurlEasyHandle& handle,
                                                         std::exception_ptr& outcome,
                                                         const HttpRequest& request,
                                                         HttpResponse& response,
                                                         const Logger& logger) noexcept;

    /// When a wait that starts now ends; the latest time there is for a wait longer than the
    /// clock can count (a policy may allow waits of any length).
    static std::chrono::steady_clock::time_point dueAfter(std::chrono::milliseconds wait) noexcept;

    /// The attempts and why each was repeated, for the response's report.
    void describe(TransactionReport& report) const;

    /// The transfer's last moment, on the thread that ran it (asynchronous requests end on
    /// another): Finished and Failed are timed here when it was noted.
    void noteEnded() noexcept;
    /// The request ended with a response: Finished.
    void finished(const HttpResponse& response) noexcept;
    /// The request ended with a failure: Failed.
    void failed(const std::exception_ptr& failure) noexcept;

private:
    RequestEvent event(RequestEventKind kind,
                       std::chrono::steady_clock::time_point at) const noexcept;
    void post(RequestEvent&& event) noexcept;
    // The decision on an outcome, body rewind and response restart not yet looked at.
    RetryDecision decide(CurlEasyHandle& handle, const std::exception_ptr& outcome,
                         const HttpRequest& request) const noexcept;
    void sendLazily(std::chrono::steady_clock::time_point at) noexcept;

    const RetryPolicy policy_;
    const std::shared_ptr<RequestObserver> observer_;
    RequestEventQueue* const events_;
    const std::uint64_t id_;
    const bool synchronous_;
    std::chrono::steady_clock::time_point queuedAt_;
    std::chrono::steady_clock::time_point firstStartedAt_;
    std::optional<std::chrono::steady_clock::time_point> endedAt_;
    unsigned attempt_ = 0;
    std::vector<TransactionReport::Repeat> repeats_;

    // The attempt in progress.
    long connects_ = 0;             // CURLINFO_NUM_CONNECTS when last seen
    long long connectTime_ = 0;     // CURLINFO_CONNECT_TIME_T when last seen
    long long appConnectTime_ = 0;  // CURLINFO_APPCONNECT_TIME_T when last seen
    int statusCode_ = 0;            // of the last status line
    bool awaitingFirstByte_ = false;
    bool sentTold_ = false;  // RequestSent for the request in flight
    std::chrono::steady_clock::time_point connectedAt_;
    std::optional<std::pair<int, std::chrono::steady_clock::time_point>> redirect_;
    // A transient status decided on at the end of its head.
    std::optional<RetryDecision> headDecision_;
};

}  // namespace foundation::httpclient_core::curl
