#pragma once

#include <foundation/httpclient_core/HttpMethod.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace foundation::httpclient_core {

class HttpRequest;

/// Why an attempt of a request is made again.
enum class RetryReason : int {
    /// Not repeated: the outcome stands.
    None = 0,
    /// The transfer timed out (CURLcode 28), or a host or proxy name did not resolve (6, 5),
    /// which curl counts as a time-out too.
    Timeout = 1,
    /// The connection was refused or could not be made (CURLcode 7); not a proxy that refused
    /// a CONNECT with its own answer (407), which is no connection failure.
    ConnectionFailure = 2,
    /// The response's status says "try later": 408, 429, 500, 502, 503 or 504.
    TransientStatus = 3,
    /// Any other failure, where the policy counts every failure. Never a cancellation, nor a
    /// body the consumer's stream refused to take (CURLcode 23).
    AnyFailure = 4,
};

/// "timeout", "connection failure", "transient status", "failure"; "" for None and values
/// outside the enumeration.
std::string_view toString(RetryReason reason) noexcept;

/// What one attempt ended with, as the retry rules judge it.
struct AttemptOutcome {
    /// The libcurl code of a failure (CURLcode), 0 when a response came. 22
    /// (CURLE_HTTP_RETURNED_ERROR) is a status that the caller counts as a failure: it is
    /// judged by statusCode first, as curl --fail does.
    int curlCode = 0;
    /// The status of the final response; 0 without one.
    int statusCode = 0;
    /// A proxy's answer to CONNECT (CURLINFO_HTTP_CONNECTCODE); 0 without one.
    int proxyConnectCode = 0;
    /// The wait the response's Retry-After asks for (CURLINFO_RETRY_AFTER); 0 without one.
    std::chrono::seconds retryAfter{0};
    /// Whether the request may be sent twice: RetryPolicy::isIdempotent of its method.
    bool idempotent = true;
};

/// What the policy decides after an attempt.
struct RetryDecision {
    /// Why a transient outcome is not repeated.
    enum class Stop : int {
        /// Nothing stops it (the outcome is repeated), or it is not transient at all.
        None = 0,
        /// The method is not idempotent and the policy repeats only idempotent ones.
        NotIdempotent,
        /// maxAttempts have been made.
        AttemptsUsed,
        /// The budget has passed since the first attempt began.
        BudgetSpent,
        /// Retry-After asks for a longer wait than maxRetryAfter.
        RetryAfterTooLong,
        /// Retry-After asks for a wait that ends past the budget.
        RetryAfterBeyondBudget,
    };

    /// Why it is repeated; None: the outcome stands.
    RetryReason reason = RetryReason::None;
    /// How long to wait before the next attempt.
    std::chrono::milliseconds wait{0};
    /// For a transient outcome that is not repeated (reason None): why not.
    Stop stop = Stop::None;

    bool repeats() const noexcept { return reason != RetryReason::None; }
};

/// When and how a client makes a failed request again. Off by default (one attempt); turned on
/// with setMaxAttempts, for a client (ClientConfiguration::setRetryPolicy) or one request (its
/// own configuration).
///
/// - maxAttempts (1): attempts in all, the first included; 1 makes none again.
/// - What counts as transient (curl's --retry rules): time-outs (retryOnTimeouts, true),
///   refused or failed connections (retryOnConnectionFailures, true), the statuses 408, 429,
///   500, 502, 503 and 504 (retryOnTransientStatuses, true), and with retryOnAnyFailure
///   (false) every other failure too. A cancellation is never repeated.
/// - Only idempotent methods (GET, HEAD, PUT, DELETE, OPTIONS, TRACE) are repeated unless
///   repeatNonIdempotent (false) is set: a POST is never sent twice on the client's own
///   account.
/// - The wait before attempt n + 1 grows from initialDelay (1 s) by multiplier (2) after each
///   attempt, up to maxDelay (30 s), and is then drawn at random from [wait × (1 − jitter),
///   wait] (jitter 0.5), so that clients that failed together do not come back together.
/// - A transient status with Retry-After (in seconds or as an HTTP date) waits that long in
///   place of the back-off (as curl does); one that asks for more than maxRetryAfter (60 s)
///   ends the repeats, and the response stands.
/// - budget (0: none), counted from the start of the first attempt: once it has passed, an
///   outcome stands; a Retry-After whose wait would end past it ends the repeats too. A
///   back-off wait may end past it, as with curl's --retry-max-time: bound it with maxDelay.
///
/// A client refuses (std::invalid_argument naming the setting) a maxAttempts of 0, a negative
/// delay, budget or maxRetryAfter, a multiplier below 1 and a jitter outside [0, 1].
/// A value type. Distinct objects: safe. Shared objects: safe for const access.
class RetryPolicy {
public:
    RetryPolicy() = default;

    unsigned maxAttempts() const noexcept { return maxAttempts_; }
    RetryPolicy& setMaxAttempts(unsigned value) noexcept {
        maxAttempts_ = value;
        return *this;
    }
    /// Whether the policy may make any attempt again.
    bool repeats() const noexcept { return maxAttempts_ > 1; }

    std::chrono::milliseconds initialDelay() const noexcept { return initialDelay_; }
    RetryPolicy& setInitialDelay(std::chrono::milliseconds value) noexcept {
        initialDelay_ = value;
        return *this;
    }
    double multiplier() const noexcept { return multiplier_; }
    RetryPolicy& setMultiplier(double value) noexcept {
        multiplier_ = value;
        return *this;
    }
    std::chrono::milliseconds maxDelay() const noexcept { return maxDelay_; }
    RetryPolicy& setMaxDelay(std::chrono::milliseconds value) noexcept {
        maxDelay_ = value;
        return *this;
    }
    double jitter() const noexcept { return jitter_; }
    RetryPolicy& setJitter(double value) noexcept {
        jitter_ = value;
        return *this;
    }
    std::chrono::milliseconds maxRetryAfter() const noexcept { return maxRetryAfter_; }
    RetryPolicy& setMaxRetryAfter(std::chrono::milliseconds value) noexcept {
        maxRetryAfter_ = value;
        return *this;
    }
    /// 0: no budget.
    std::chrono::milliseconds budget() const noexcept { return budget_; }
    RetryPolicy& setBudget(std::chrono::milliseconds value) noexcept {
        budget_ = value;
        return *this;
    }

    bool retryOnTimeouts() const noexcept { return onTimeouts_; }
    RetryPolicy& setRetryOnTimeouts(bool value) noexcept {
        onTimeouts_ = value;
        return *this;
    }
    bool retryOnConnectionFailures() const noexcept { return onConnectionFailures_; }
    RetryPolicy& setRetryOnConnectionFailures(bool value) noexcept {
        onConnectionFailures_ = value;
        return *this;
    }
    bool retryOnTransientStatuses() const noexcept { return onTransientStatuses_; }
    RetryPolicy& setRetryOnTransientStatuses(bool value) noexcept {
        onTransientStatuses_ = value;
        return *this;
    }
    bool retryOnAnyFailure() const noexcept { return onAnyFailure_; }
    RetryPolicy& setRetryOnAnyFailure(bool value) noexcept {
        onAnyFailure_ = value;
        return *this;
    }
    bool repeatNonIdempotent() const noexcept { return nonIdempotent_; }
    RetryPolicy& setRepeatNonIdempotent(bool value) noexcept {
        nonIdempotent_ = value;
        return *this;
    }

    /// Whether a request with this method may be sent twice with the effect of once (RFC 9110):
    /// GET, HEAD, PUT, DELETE, and the tokens OPTIONS and TRACE.
    static bool isIdempotent(HttpMethod method, std::string_view methodName) noexcept;
    static bool isIdempotent(const HttpRequest& request) noexcept;

    /// Which of the rules counts the outcome as transient; None when none does.
    RetryReason reasonToRepeat(const AttemptOutcome& outcome) const noexcept;
    /// The wait before the attempt after attemptsMade, before jitter and Retry-After.
    std::chrono::milliseconds backoffAfter(unsigned attemptsMade) const noexcept;
    /// Whether the attempt after attemptsMade is made, and after what wait. elapsed: the time
    /// since the first attempt began.
    RetryDecision decide(const AttemptOutcome& outcome, unsigned attemptsMade,
                         std::chrono::milliseconds elapsed) const noexcept;

    bool operator==(const RetryPolicy& other) const noexcept;
    bool operator!=(const RetryPolicy& other) const noexcept { return !(*this == other); }

private:
    unsigned maxAttempts_ = 1;
    std::chrono::milliseconds initialDelay_{1000};
    double multiplier_ = 2.0;
    std::chrono::milliseconds maxDelay_{30'000};
    double jitter_ = 0.5;
    std::chrono::milliseconds maxRetryAfter_{60'000};
    std::chrono::milliseconds budget_{0};
    bool onTimeouts_ = true;
    bool onConnectionFailures_ = true;
    bool onTransientStatuses_ = true;
    bool onAnyFailure_ = false;
    bool nonIdempotent_ = false;
};

}  // namespace foundation::httpclient_core
