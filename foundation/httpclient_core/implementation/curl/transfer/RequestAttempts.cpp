#include "curl/transfer/RequestAttempts.hpp"

#include "curl/common/CurlErrors.hpp"
#include "curl/common/RequestEventQueue.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>

namespace foundation::httpclient_core::curl {

namespace {

using Clock = std::chrono::steady_clock;

long queryLong(CURL* curl, CURLINFO info) noexcept {
    long value = 0;
    return curl_easy_getinfo(curl, info, &value) == CURLE_OK ? value : 0;
}

long long queryOffset(CURL* curl, CURLINFO info) noexcept {
    curl_off_t value = 0;
    return curl_easy_getinfo(curl, info, &value) == CURLE_OK ? static_cast<long long>(value) : 0;
}

// The TLS session of the connection the handle's request is on; null for plain HTTP.
SSL* tlsSessionOf(CURL* curl) noexcept {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
        info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
        return nullptr;
    }
    return static_cast<SSL*>(info->internals);
}

// What the connection speaks: ALPN's choice over TLS, HTTP/1.1 without one (plain HTTP, or a
// server that offers no ALPN).
HttpVersion protocolOf(SSL* tls) noexcept {
    if (tls == nullptr) {
        return HttpVersion::Http1_1;
    }
    const unsigned char* name = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(tls, &name, &length);
    const std::string_view protocol(reinterpret_cast<const char*>(name), name ? length : 0);
    if (protocol == "h2") {
        return HttpVersion::Http2;
    }
    return protocol.empty() || protocol == "http/1.1" ? HttpVersion::Http1_1 : HttpVersion::Unknown;
}

// The failure's libcurl code, as the retry rules read it; none for a failure that is no
// transfer's (the client's own refusals, a lack of memory) and for a cancellation, which are
// never repeated.
std::optional<int> curlCodeOfFailure(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestCancelledException&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        return curlCodeOf(e);
    } catch (...) {
        return std::nullopt;
    }
}

std::chrono::milliseconds since(Clock::time_point start, Clock::time_point now) noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

const char* whyNot(RetryDecision::Stop stop) noexcept {
    switch (stop) {
        case RetryDecision::Stop::NotIdempotent:
            return "the method is not idempotent";
        case RetryDecision::Stop::AttemptsUsed:
            return "every attempt is made";
        case RetryDecision::Stop::BudgetSpent:
            return "the time budget is spent";
        case RetryDecision::Stop::RetryAfterTooLong:
            return "Retry-After asks for a longer wait than the policy allows";
        case RetryDecision::Stop::RetryAfterBeyondBudget:
            return "Retry-After asks for a wait past the time budget";
        default:
            return "";
    }
}

// Whether the body stream can go back to where it started: a stream that cannot tell its
// position cannot. Asked of the buffer, so that the stream's state stays as it is.
bool seemsRewindable(const HttpRequest& request) noexcept {
    if (!request.hasRequestBody()) {
        return true;
    }
    try {
        std::streambuf* buffer = request.getRequestBody().rdbuf();
        return buffer != nullptr && buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in) !=
                                        std::streambuf::pos_type(std::streambuf::off_type(-1));
    } catch (...) {
        return false;
    }
}

bool rewind(const HttpRequest& request, long long start) noexcept {
    if (!request.hasRequestBody()) {
        return true;
    }
    try {
        std::istream& body = request.getRequestBody();
        body.clear();
        body.seekg(static_cast<std::streamoff>(start), std::ios_base::beg);
        return !body.fail();
    } catch (...) {
        return false;
    }
}

}  // namespace

RequestAttempts::RequestAttempts(RetryPolicy policy, std::shared_ptr<RequestObserver> observer,
                                 RequestEventQueue* events, std::uint64_t id, bool synchronous)
    : policy_(policy),
      observer_(events != nullptr ? std::move(observer) : nullptr),
      events_(events),
      id_(id),
      synchronous_(synchronous),
      queuedAt_(Clock::now()) {}

RequestEvent RequestAttempts::event(RequestEventKind kind, Clock::time_point at) const noexcept {
    RequestEvent made;
    made.kind = kind;
    made.id = id_;
    made.attempt = std::max(attempt_, 1u);
    made.at = at;
    made.sinceQueued = std::chrono::duration_cast<std::chrono::microseconds>(at - queuedAt_);
    return made;
}

void RequestAttempts::post(RequestEvent&& event) noexcept {
    events_->post(observer_, std::move(event));
}

void RequestAttempts::queued(const HttpRequest& request) noexcept {
    queuedAt_ = Clock::now();
    if (!observer_) {
        return;
    }
    try {
        RequestEvent made = event(RequestEventKind::Queued, queuedAt_);
        made.synchronous = synchronous_;
        made.method = request.getMethodName();
        made.url = request.getURL();
        post(std::move(made));
    } catch (...) {
        // No memory for the strings: the observer misses the event, the request goes on.
    }
}

void RequestAttempts::attach(CurlEasyHandle& handle) noexcept {
    handle.setAttempts(this);
}

void RequestAttempts::started() noexcept {
    const Clock::time_point now = Clock::now();
    ++attempt_;
    if (attempt_ == 1) {
        firstStartedAt_ = now;
    }
    connects_ = 0;
    connectTime_ = 0;
    appConnectTime_ = 0;
    statusCode_ = 0;
    awaitingFirstByte_ = false;
    sentTold_ = false;
    redirect_.reset();
    headDecision_.reset();
    if (observer_) {
        post(event(RequestEventKind::Started, now));
    }
}

void RequestAttempts::onConnectionReady(CurlEasyHandle& handle, const char* primaryIp,
                                        int primaryPort, const char* localIp,
                                        int localPort) noexcept {
    const Clock::time_point now = Clock::now();
    awaitingFirstByte_ = true;
    sentTold_ = false;
    connectedAt_ = now;
    if (!observer_) {
        return;
    }
    try {
        CURL* curl = handle.get();
        if (redirect_) {
            RequestEvent made = event(RequestEventKind::Redirect, redirect_->second);
            made.statusCode = redirect_->first;
            const char* url = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
                url != nullptr) {
                made.url = URL(url);
            }
            redirect_.reset();
            post(std::move(made));
        }
        // Counted over the transfer: a connection this request made raises the count.
        const long connects = queryLong(curl, CURLINFO_NUM_CONNECTS);
        const bool reused = connects <= connects_;
        connects_ = std::max(connects, connects_);
        const long long connectTime = queryOffset(curl, CURLINFO_CONNECT_TIME_T);
        const long long appConnectTime = queryOffset(curl, CURLINFO_APPCONNECT_TIME_T);
        SSL* tls = tlsSessionOf(curl);
        if (!reused && tls != nullptr) {
            RequestEvent made = event(RequestEventKind::TlsDone, now);
            made.tlsVersion = SSL_get_version(tls);
            if (const SSL_CIPHER* cipher = SSL_get_current_cipher(tls)) {
                made.tlsCipher = SSL_CIPHER_get_name(cipher);
            }
            // libcurl sums its phase times over the requests of a transfer: this request's
            // are what the sums grew by.
            const long long handshake =
                (appConnectTime - appConnectTime_) - (connectTime - connectTime_);
            made.tlsHandshake = std::chrono::microseconds(std::max(handshake, 0LL));
            post(std::move(made));
        }
        connectTime_ = connectTime;
        appConnectTime_ = appConnectTime;
        RequestEvent made = event(RequestEventKind::Connected, now);
        made.reusedConnection = reused;
        made.remoteAddress = primaryIp != nullptr ? primaryIp : "";
        made.remotePort = static_cast<std::uint16_t>(primaryPort > 0 ? primaryPort : 0);
        made.localAddress = localIp != nullptr ? localIp : "";
        made.localPort = static_cast<std::uint16_t>(localPort > 0 ? localPort : 0);
        made.httpVersion = protocolOf(tls);
        post(std::move(made));
    } catch (...) {
        // As in queued().
    }
}

void RequestAttempts::sendLazily(Clock::time_point at) noexcept {
    if (!sentTold_ && observer_) {
        sentTold_ = true;
        post(event(RequestEventKind::RequestSent, at));
    }
}

void RequestAttempts::onBodySent() noexcept {
    sendLazily(Clock::now());
}

void RequestAttempts::onStatusLine(CurlEasyHandle& handle, int statusCode,
                                   HttpVersion version) noexcept {
    // Each head is judged on its own: an authentication round's 401 before the final answer
    // decides nothing for it.
    statusCode_ = statusCode;
    headDecision_.reset();
    handle.responseHead().discardBody = false;
    if (!awaitingFirstByte_) {
        return;
    }
    awaitingFirstByte_ = false;
    if (!observer_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // Without a body the head went out right after the connection was ready; a body that has
    // not been sent whole is told when it has.
    const RequestBody& body = handle.requestBody();
    if (body.request == nullptr || !body.request->hasRequestBody() || body.limit == 0) {
        sendLazily(connectedAt_);
    }
    RequestEvent made = event(RequestEventKind::FirstByte, now);
    made.statusCode = statusCode;
    made.httpVersion = version;
    post(std::move(made));
}

void RequestAttempts::onHeadEnd(CurlEasyHandle& handle) noexcept {
    if (statusCode_ >= 300 && statusCode_ < 400) {
        redirect_.emplace(statusCode_, Clock::now());
        return;
    }
    if (statusCode_ < 200 || !policy_.repeats() || headDecision_) {
        return;  // an interim head, no repeats, or trailers after a decided head
    }
    const HttpRequest* request = handle.requestBody().request;
    const HttpResponse* response = handle.responseHead().response;
    if (request == nullptr || response == nullptr) {
        return;
    }
    AttemptOutcome outcome;
    outcome.statusCode = statusCode_;
    outcome.idempotent = RetryPolicy::isIdempotent(*request);
    // 7.88 gives a date in the past as a negative wait; 8.x caps the wait at six hours.
    outcome.retryAfter =
        std::chrono::seconds(std::max(queryOffset(handle.get(), CURLINFO_RETRY_AFTER), 0LL));
    RetryDecision decision =
        policy_.decide(outcome, attempt_, since(firstStartedAt_, Clock::now()));
    if (decision.repeats() && (!response->canStartOver() || !seemsRewindable(*request))) {
        // Decided again when the attempt ends, where it is logged.
        return;
    }
    headDecision_ = decision;
    // The consumer never sees the body of a response that is made again.
    handle.responseHead().discardBody = decision.repeats();
}

RetryDecision RequestAttempts::decide(CurlEasyHandle& handle, const std::exception_ptr& outcome,
                                      const HttpRequest& request) const noexcept {
    const std::optional<int> code = curlCodeOfFailure(outcome);
    if (!code) {
        return RetryDecision();
    }
    AttemptOutcome judged;
    judged.curlCode = *code;
    judged.proxyConnectCode = static_cast<int>(queryLong(handle.get(), CURLINFO_HTTP_CONNECTCODE));
    judged.idempotent = RetryPolicy::isIdempotent(request);
    return policy_.decide(judged, attempt_, since(firstStartedAt_, Clock::now()));
}

std::optional<std::chrono::milliseconds> RequestAttempts::repeatAfter(
    CurlEasyHandle& handle, std::exception_ptr& outcome, const HttpRequest& request,
    HttpResponse& response, const Logger& logger) noexcept {
    const bool bodyDropped = handle.responseHead().discardBody;
    RetryDecision decision;
    int statusCode = 0;
    if (bodyDropped) {
        decision = *headDecision_;
        statusCode = statusCode_;
        if (outcome && !curlCodeOfFailure(outcome)) {
            return std::nullopt;  // cancelled meanwhile
        }
    } else if (outcome) {
        decision = decide(handle, outcome, request);
    } else if (headDecision_) {
        decision = *headDecision_;
        statusCode = statusCode_;
    } else if (policy_.repeats() && statusCode_ != 0) {
        // A transient status that onHeadEnd left to this point: repeated only if it can be.
        AttemptOutcome judged;
        judged.statusCode = statusCode_;
        judged.idempotent = RetryPolicy::isIdempotent(request);
        judged.retryAfter =
            std::chrono::seconds(std::max(queryOffset(handle.get(), CURLINFO_RETRY_AFTER), 0LL));
        decision = policy_.decide(judged, attempt_, since(firstStartedAt_, Clock::now()));
        statusCode = statusCode_;
    }
    const auto what = [&]() -> std::string {
        if (statusCode != 0 && (bodyDropped || !outcome)) {
            return "HTTP status " + std::to_string(statusCode);
        }
        const std::optional<int> code = outcome ? curlCodeOfFailure(outcome) : std::nullopt;
        return "CURLcode " + std::to_string(code.value_or(0));
    };
    if (!decision.repeats()) {
        if (decision.stop != RetryDecision::Stop::None) {
            logger.debug("Request #", id_, ": attempt ", attempt_, " ended with ", what(),
                         "; not repeated: ", whyNot(decision.stop));
        }
        return std::nullopt;
    }
    if (!response.canStartOver()) {
        logger.debug("Request #", id_, ": attempt ", attempt_, " ended with ", what(),
                     "; not repeated: part of its body went into the response's stream");
        return std::nullopt;
    }
    if (!rewind(request, handle.requestBody().start)) {
        logger.debug("Request #", id_, ": attempt ", attempt_, " ended with ", what(),
                     "; not repeated: the request body cannot be rewound");
        if (bodyDropped) {
            // The response it would have stood on was dropped on the way in.
            outcome = failureOf(CurlRuntimeException(
                CURLE_SEND_FAIL_REWIND, "The request body could not be rewound for attempt " +
                                            std::to_string(attempt_ + 1)));
        }
        return std::nullopt;
    }
    static_cast<void>(response.startOver());
    endedAt_.reset();  // a request that ends during the wait ends then
    TransactionReport::Repeat repeat;
    repeat.reason = decision.reason;
    repeat.wait = decision.wait;
    if (decision.reason == RetryReason::TransientStatus) {
        repeat.statusCode = statusCode;
    } else {
        repeat.curlCode = curlCodeOfFailure(outcome).value_or(0);
    }
    try {
        repeats_.push_back(repeat);
    } catch (...) {
        // The report misses one line; the repeat itself needs nothing of it.
    }
    logger.debug("Request #", id_, ": attempt ", attempt_, " of ", policy_.maxAttempts(),
                 " ended with ", what(), " (", toString(decision.reason), "); attempt ",
                 attempt_ + 1, " in ", decision.wait.count(), " ms");
    if (observer_) {
        RequestEvent made = event(RequestEventKind::Repeat, Clock::now());
        made.reason = decision.reason;
        made.wait = decision.wait;
        made.statusCode = repeat.statusCode;
        made.failure = repeat.statusCode != 0 ? nullptr : outcome;
        post(std::move(made));
    }
    return decision.wait;
}

Clock::time_point RequestAttempts::dueAfter(std::chrono::milliseconds wait) noexcept {
    const Clock::time_point now = Clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return wait >= room ? Clock::time_point::max() : now + wait;
}

void RequestAttempts::describe(TransactionReport& report) const {
    if (!repeats_.empty()) {
        report.setRepeats(repeats_);
    }
}

void RequestAttempts::noteEnded() noexcept {
    endedAt_ = Clock::now();
}

void RequestAttempts::finished(const HttpResponse& response) noexcept {
    if (!observer_) {
        return;
    }
    try {
        RequestEvent made = event(RequestEventKind::Finished, endedAt_.value_or(Clock::now()));
        made.statusCode = response.getStatusCode();
        if (response.hasTransactionReport()) {
            made.report = response.getTransactionReport();
        }
        post(std::move(made));
    } catch (...) {
        // As in queued().
    }
}

void RequestAttempts::failed(const std::exception_ptr& failure) noexcept {
    if (!observer_) {
        return;
    }
    RequestEvent made = event(RequestEventKind::Failed, endedAt_.value_or(Clock::now()));
    made.failure = failure;
    post(std::move(made));
}

}  // namespace foundation::httpclient_core::curl
