#include <foundation/httpclient_core/RetryPolicy.hpp>

#include <foundation/httpclient_core/HttpRequest.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace foundation::httpclient_core {

namespace {

// libcurl's codes, as numbers: this library names no libcurl header in its interface.
constexpr int COULDNT_RESOLVE_PROXY = 5;
constexpr int COULDNT_RESOLVE_HOST = 6;
constexpr int COULDNT_CONNECT = 7;
constexpr int HTTP_RETURNED_ERROR = 22;
constexpr int WRITE_ERROR = 23;
constexpr int OPERATION_TIMEDOUT = 28;
constexpr int ABORTED_BY_CALLBACK = 42;

bool isTransientStatus(int status) noexcept {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

// Uniform in [0, 1): one splitmix64 step over a counter shared by every thread (one atomic
// add, no lock, no per-thread state), seeded once per process.
double randomFraction() noexcept {
    static std::atomic<std::uint64_t> state{[] {
        std::uint64_t seed = 0;
        try {
            seed = std::random_device()();
        } catch (...) {
            // No entropy source: the clock still keeps processes apart.
        }
        return seed ^ static_cast<std::uint64_t>(
                          std::chrono::steady_clock::now().time_since_epoch().count());
    }()};
    std::uint64_t z =
        state.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::chrono::milliseconds toMilliseconds(std::chrono::seconds value) noexcept {
    constexpr auto largest = std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000;
    return value.count() > largest ? std::chrono::milliseconds::max()
                                   : std::chrono::milliseconds(value);
}

// a + b > limit, without the sum overflowing; every value is at least 0.
bool sumExceeds(std::chrono::milliseconds a, std::chrono::milliseconds b,
                std::chrono::milliseconds limit) noexcept {
    return b > limit || a > limit - b;
}

}  // namespace

std::string_view toString(RetryReason reason) noexcept {
    switch (reason) {
        case RetryReason::Timeout:
            return "timeout";
        case RetryReason::ConnectionFailure:
            return "connection failure";
        case RetryReason::TransientStatus:
            return "transient status";
        case RetryReason::AnyFailure:
            return "failure";
        default:
            return "";
    }
}

bool RetryPolicy::isIdempotent(HttpMethod method, std::string_view methodName) noexcept {
    switch (method) {
        case HttpMethod::GET:
        case HttpMethod::HEAD:
        case HttpMethod::PUT:
        case HttpMethod::DELETE:
            return true;
        case HttpMethod::OTHER:
            // Method names are case-sensitive: "options" is some other method.
            return methodName == "OPTIONS" || methodName == "TRACE";
        default:
            return false;
    }
}

bool RetryPolicy::isIdempotent(const HttpRequest& request) noexcept {
    if (request.getHttpMethod() != HttpMethod::OTHER) {
        return isIdempotent(request.getHttpMethod(), std::string_view());
    }
    try {
        return isIdempotent(HttpMethod::OTHER, request.getMethodName());
    } catch (...) {
        return false;  // no memory for the name's copy: not sent twice
    }
}

RetryReason RetryPolicy::reasonToRepeat(const AttemptOutcome& outcome) const noexcept {
    const int code = outcome.curlCode;
    if (code == ABORTED_BY_CALLBACK) {
        return RetryReason::None;  // a cancellation is what someone asked for
    }
    if (code == 0 || code == HTTP_RETURNED_ERROR) {
        if (onTransientStatuses_ && isTransientStatus(outcome.statusCode)) {
            return RetryReason::TransientStatus;
        }
        // A status the caller takes for a failure (curl --fail) is any other failure.
        return code != 0 && onAnyFailure_ ? RetryReason::AnyFailure : RetryReason::None;
    }
    if (onTimeouts_ && (code == OPERATION_TIMEDOUT || code == COULDNT_RESOLVE_HOST ||
                        code == COULDNT_RESOLVE_PROXY)) {
        return RetryReason::Timeout;
    }
    // A proxy that answered CONNECT with a refusal of its own (libcurl 8.20 reports a 407 as
    // CURLE_COULDNT_CONNECT) reached its peer: credentials are missing, not a connection.
    const bool proxyAnswered = outcome.proxyConnectCode >= 400 && outcome.proxyConnectCode != 502 &&
                               outcome.proxyConnectCode != 503 && outcome.proxyConnectCode != 504;
    if (onConnectionFailures_ && code == COULDNT_CONNECT && !proxyAnswered) {
        return RetryReason::ConnectionFailure;
    }
    // A body the consumer's stream refused stays refused: a second attempt would only send
    // the request again.
    return onAnyFailure_ && code > 0 && code != WRITE_ERROR ? RetryReason::AnyFailure
                                                            : RetryReason::None;
}

std::chrono::milliseconds RetryPolicy::backoffAfter(unsigned attemptsMade) const noexcept {
    const unsigned steps = attemptsMade > 0 ? attemptsMade - 1 : 0;
    const double initial = static_cast<double>(std::max<std::int64_t>(initialDelay_.count(), 0));
    const double cap = static_cast<double>(std::max<std::int64_t>(maxDelay_.count(), 0));
    const double grown = initial * std::pow(std::max(multiplier_, 1.0), static_cast<double>(steps));
    // NaN and infinity, from a multiplier the client would refuse, end at the cap too.
    const double wait = std::isfinite(grown) ? std::min(grown, cap) : cap;
    return std::chrono::milliseconds(static_cast<std::int64_t>(wait));
}

RetryDecision RetryPolicy::decide(const AttemptOutcome& outcome, unsigned attemptsMade,
                                  std::chrono::milliseconds elapsed) const noexcept {
    RetryDecision decision;
    const RetryReason reason = reasonToRepeat(outcome);
    if (reason == RetryReason::None) {
        return decision;
    }
    if (!outcome.idempotent && !nonIdempotent_) {
        decision.stop = RetryDecision::Stop::NotIdempotent;
        return decision;
    }
    if (attemptsMade >= maxAttempts_) {
        decision.stop = RetryDecision::Stop::AttemptsUsed;
        return decision;
    }
    const bool budgeted = budget_.count() > 0;
    if (budgeted && elapsed >= budget_) {
        decision.stop = RetryDecision::Stop::BudgetSpent;
        return decision;
    }
    std::chrono::milliseconds wait = backoffAfter(attemptsMade);
    const double spread = std::clamp(std::isfinite(jitter_) ? jitter_ : 0.0, 0.0, 1.0);
    if (spread > 0 && wait.count() > 0) {
        const double shortened = static_cast<double>(wait.count()) * spread * randomFraction();
        wait -= std::chrono::milliseconds(static_cast<std::int64_t>(shortened));
    }
    if (reason == RetryReason::TransientStatus && outcome.retryAfter.count() > 0) {
        const std::chrono::milliseconds asked = toMilliseconds(outcome.retryAfter);
        if (asked > maxRetryAfter_) {
            decision.stop = RetryDecision::Stop::RetryAfterTooLong;
            return decision;
        }
        if (budgeted &&
            sumExceeds(std::max(elapsed, std::chrono::milliseconds(0)), asked, budget_)) {
            decision.stop = RetryDecision::Stop::RetryAfterBeyondBudget;
            return decision;
        }
        // The server's word replaces the client's own guess, as with curl.
        wait = asked;
    }
    decision.reason = reason;
    decision.wait = wait;
    return decision;
}

bool RetryPolicy::operator==(const RetryPolicy& other) const noexcept {
    return maxAttempts_ == other.maxAttempts_ && initialDelay_ == other.initialDelay_ &&
           multiplier_ == other.multiplier_ && maxDelay_ == other.maxDelay_ &&
           jitter_ == other.jitter_ && maxRetryAfter_ == other.maxRetryAfter_ &&
           budget_ == other.budget_ && onTimeouts_ == other.onTimeouts_ &&
           onConnectionFailures_ == other.onConnectionFailures_ &&
           onTransientStatuses_ == other.onTransientStatuses_ &&
           onAnyFailure_ == other.onAnyFailure_ && nonIdempotent_ == other.nonIdempotent_;
}

}  // namespace foundation::httpclient_core
