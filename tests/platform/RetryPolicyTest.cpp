// The retry rules on their own: which outcomes are transient, which methods may be sent twice,
// the back-off and its bounds, and how a response may be started over.
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using namespace std::chrono_literals;

AttemptOutcome failure(int curlCode) {
    AttemptOutcome outcome;
    outcome.curlCode = curlCode;
    return outcome;
}

AttemptOutcome status(int statusCode, int curlCode = 0) {
    AttemptOutcome outcome;
    outcome.statusCode = statusCode;
    outcome.curlCode = curlCode;
    return outcome;
}

struct ReasonCase {
    const char* name;
    AttemptOutcome outcome;
    RetryReason byDefault;
    RetryReason withAnyFailure;
};

class TransientOutcomes : public testing::TestWithParam<ReasonCase> {};

TEST_P(TransientOutcomes, AreCurlsRetryRules) {
    const ReasonCase& c = GetParam();
    EXPECT_EQ(RetryPolicy().reasonToRepeat(c.outcome), c.byDefault);
    EXPECT_EQ(RetryPolicy().setRetryOnAnyFailure(true).reasonToRepeat(c.outcome), c.withAnyFailure);
}

AttemptOutcome refusedByProxy(int connectCode) {
    AttemptOutcome outcome = failure(7);
    outcome.proxyConnectCode = connectCode;
    return outcome;
}

INSTANTIATE_TEST_SUITE_P(
    RetryPolicy, TransientOutcomes,
    testing::Values(
        ReasonCase{"TimedOut", failure(28), RetryReason::Timeout, RetryReason::Timeout},
        ReasonCase{"HostNotResolved", failure(6), RetryReason::Timeout, RetryReason::Timeout},
        ReasonCase{"ProxyNotResolved", failure(5), RetryReason::Timeout, RetryReason::Timeout},
        ReasonCase{"Refused", failure(7), RetryReason::ConnectionFailure,
                   RetryReason::ConnectionFailure},
        ReasonCase{"ProxyAsksForCredentials", refusedByProxy(407), RetryReason::None,
                   RetryReason::AnyFailure},
        ReasonCase{"ProxyCouldNotConnect", refusedByProxy(502), RetryReason::ConnectionFailure,
                   RetryReason::ConnectionFailure},
        ReasonCase{"CutBody", failure(18), RetryReason::None, RetryReason::AnyFailure},
        ReasonCase{"Certificate", failure(60), RetryReason::None, RetryReason::AnyFailure},
        ReasonCase{"Cancelled", failure(42), RetryReason::None, RetryReason::None},
        ReasonCase{"StreamRefusedTheBody", failure(23), RetryReason::None, RetryReason::None},
        ReasonCase{"Status408", status(408), RetryReason::TransientStatus,
                   RetryReason::TransientStatus},
        ReasonCase{"Status429", status(429), RetryReason::TransientStatus,
                   RetryReason::TransientStatus},
        ReasonCase{"Status500", status(500), RetryReason::TransientStatus,
                   RetryReason::TransientStatus},
        ReasonCase{"Status502", status(502), RetryReason::TransientStatus,
                   RetryReason::TransientStatus},
        ReasonCase{"Status503", status(503), RetryReason::TransientStatus,
                   RetryReason::TransientStatus},
        ReasonCase{"Status504", status(504), RetryReason::TransientStatus,
                   RetryReason::TransientStatus},
        ReasonCase{"Status200", status(200), RetryReason::None, RetryReason::None},
        ReasonCase{"Status404", status(404), RetryReason::None, RetryReason::None},
        ReasonCase{"Status501", status(501), RetryReason::None, RetryReason::None},
        // A status the caller takes for a failure (curl --fail): its status first.
        ReasonCase{"FailedStatus503", status(503, 22), RetryReason::TransientStatus,
                   RetryReason::TransientStatus},
        ReasonCase{"FailedStatus404", status(404, 22), RetryReason::None, RetryReason::AnyFailure}),
    [](const testing::TestParamInfo<ReasonCase>& test) { return test.param.name; });

TEST(RetryPolicy, EachRuleCanBeTurnedOff) {
    const RetryPolicy none = RetryPolicy()
                                 .setRetryOnTimeouts(false)
                                 .setRetryOnConnectionFailures(false)
                                 .setRetryOnTransientStatuses(false);
    for (const AttemptOutcome& outcome : {failure(28), failure(6), failure(7), status(503)}) {
        EXPECT_EQ(none.reasonToRepeat(outcome), RetryReason::None);
    }
}

TEST(RetryPolicy, IdempotentMethodsAreRfc9110s) {
    EXPECT_TRUE(RetryPolicy::isIdempotent(HttpRequest(HttpMethod::GET, "http://h/")));
    EXPECT_TRUE(RetryPolicy::isIdempotent(HttpRequest(HttpMethod::HEAD, "http://h/")));
    EXPECT_TRUE(RetryPolicy::isIdempotent(HttpRequest(HttpMethod::PUT, "http://h/")));
    EXPECT_TRUE(RetryPolicy::isIdempotent(HttpRequest(HttpMethod::DELETE, "http://h/")));
    EXPECT_TRUE(RetryPolicy::isIdempotent(HttpRequest("OPTIONS", "http://h/")));
    EXPECT_TRUE(RetryPolicy::isIdempotent(HttpRequest("TRACE", "http://h/")));
    EXPECT_FALSE(RetryPolicy::isIdempotent(HttpRequest(HttpMethod::POST, "http://h/")));
    EXPECT_FALSE(RetryPolicy::isIdempotent(HttpRequest(HttpMethod::PATCH, "http://h/")));
    EXPECT_FALSE(RetryPolicy::isIdempotent(HttpRequest("PROPFIND", "http://h/")));
    EXPECT_FALSE(RetryPolicy::isIdempotent(HttpRequest("trace", "http://h/")));
}

TEST(RetryPolicy, IsOffByDefault) {
    const RetryPolicy policy;
    EXPECT_FALSE(policy.repeats());
    const RetryDecision decision = policy.decide(status(503), 1, 0ms);
    EXPECT_FALSE(decision.repeats());
    EXPECT_EQ(decision.stop, RetryDecision::Stop::AttemptsUsed);
}

TEST(RetryPolicy, StopsForTheMethodTheAttemptsAndTheBudget) {
    const RetryPolicy policy = RetryPolicy().setMaxAttempts(3).setBudget(10s);
    AttemptOutcome post = status(503);
    post.idempotent = false;
    EXPECT_EQ(policy.decide(post, 1, 0ms).stop, RetryDecision::Stop::NotIdempotent);
    EXPECT_TRUE(RetryPolicy(policy).setRepeatNonIdempotent(true).decide(post, 1, 0ms).repeats());
    EXPECT_TRUE(policy.decide(status(503), 2, 0ms).repeats());
    EXPECT_EQ(policy.decide(status(503), 3, 0ms).stop, RetryDecision::Stop::AttemptsUsed);
    EXPECT_TRUE(policy.decide(status(503), 1, 9999ms).repeats());
    EXPECT_EQ(policy.decide(status(503), 1, 10s).stop, RetryDecision::Stop::BudgetSpent);
    EXPECT_EQ(policy.decide(status(404), 1, 0ms).stop, RetryDecision::Stop::None);
}

TEST(RetryPolicy, TheBackOffGrowsUpToItsCap) {
    const RetryPolicy policy = RetryPolicy()
                                   .setMaxAttempts(10)
                                   .setInitialDelay(100ms)
                                   .setMultiplier(3)
                                   .setMaxDelay(1s)
                                   .setJitter(0);
    EXPECT_EQ(policy.decide(failure(28), 1, 0ms).wait, 100ms);
    EXPECT_EQ(policy.decide(failure(28), 2, 0ms).wait, 300ms);
    EXPECT_EQ(policy.decide(failure(28), 3, 0ms).wait, 900ms);
    EXPECT_EQ(policy.decide(failure(28), 4, 0ms).wait, 1s);
    EXPECT_EQ(policy.backoffAfter(std::numeric_limits<unsigned>::max()), 1s);
}

// Each wait lies in [delay x (1 - jitter), delay], and the waits differ.
TEST(RetryPolicy, JitterShortensEachWaitAtRandom) {
    const RetryPolicy policy =
        RetryPolicy().setMaxAttempts(2).setInitialDelay(1000ms).setJitter(0.5);
    std::chrono::milliseconds shortest = 1000ms;
    std::chrono::milliseconds longest = 0ms;
    for (int n = 0; n < 200; ++n) {
        const auto wait = policy.decide(failure(28), 1, 0ms).wait;
        EXPECT_GE(wait, 500ms);
        EXPECT_LE(wait, 1000ms);
        shortest = std::min(shortest, wait);
        longest = std::max(longest, wait);
    }
    EXPECT_LT(shortest, longest);
}

TEST(RetryPolicy, RetryAfterIsWaitedForWithinItsBounds) {
    const RetryPolicy policy = RetryPolicy()
                                   .setMaxAttempts(3)
                                   .setInitialDelay(2s)
                                   .setJitter(0)
                                   .setMaxRetryAfter(60s)
                                   .setBudget(100s);
    AttemptOutcome asked = status(503);
    asked.retryAfter = 30s;
    EXPECT_EQ(policy.decide(asked, 1, 0ms).wait, 30s);
    asked.retryAfter = 1s;
    EXPECT_EQ(policy.decide(asked, 1, 0ms).wait, 1s) << "in place of the back-off";
    asked.retryAfter = 61s;
    EXPECT_EQ(policy.decide(asked, 1, 0ms).stop, RetryDecision::Stop::RetryAfterTooLong);
    asked.retryAfter = 30s;
    EXPECT_EQ(policy.decide(asked, 1, 70s + 1ms).stop, RetryDecision::Stop::RetryAfterBeyondBudget);
    EXPECT_TRUE(policy.decide(asked, 1, 70s).repeats());
    // Only a status's Retry-After counts, and no wait overflows.
    AttemptOutcome timedOut = failure(28);
    timedOut.retryAfter = 3600s;
    EXPECT_EQ(policy.decide(timedOut, 1, 0ms).wait, 2s);
    asked.retryAfter = std::chrono::seconds::max();
    EXPECT_EQ(RetryPolicy(policy)
                  .setMaxRetryAfter(std::chrono::milliseconds::max())
                  .setBudget(0ms)
                  .decide(asked, 1, 0ms)
                  .wait,
              std::chrono::milliseconds::max());
}

// curl's --retry as the tool sets it: no jitter, 1 s doubling up to 10 minutes, every method.
TEST(RetryPolicy, CurlsBackOffSequence) {
    const RetryPolicy curl = RetryPolicy()
                                 .setMaxAttempts(20)
                                 .setInitialDelay(1s)
                                 .setMultiplier(2)
                                 .setMaxDelay(600s)
                                 .setJitter(0)
                                 .setRepeatNonIdempotent(true);
    std::vector<long long> seconds;
    for (unsigned made = 1; made <= 12; ++made) {
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(
                              curl.decide(failure(28), made, 0ms).wait)
                              .count());
    }
    EXPECT_EQ(seconds, (std::vector<long long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600}));
}

// A response can start over for another attempt as long as nothing of it is in a stream that
// the consumer supplied.
TEST(HttpResponseStartOver, EmptiesAnInMemoryResponse) {
    HttpResponse response;
    response.setResponseCodeAndReason(HttpResponseCode(503), "Busy");
    response.addHeader("Retry-After: 1");
    response.setTransactionReport(TransactionReport());
    std::iostream& handedOut = response.getResponseBody();
    ASSERT_TRUE(response.writeBody("busy", 4));
    ASSERT_TRUE(response.startOver());
    EXPECT_EQ(response.getStatusCode(), 0);
    EXPECT_EQ(response.getReasonPhrase(), "");
    EXPECT_FALSE(response.getHeaders().hasHeader("Retry-After"));
    EXPECT_FALSE(response.hasTransactionReport());
    ASSERT_TRUE(response.writeBody("ok", 2));
    EXPECT_EQ(response.getBodyAsString(), "ok");
    std::string read;
    handedOut >> read;
    EXPECT_EQ(read, "ok") << "a stream handed out reads the new body";
}

TEST(HttpResponseStartOver, RefusesOnceASuppliedStreamHoldsBytes) {
    HttpResponse response(std::make_unique<std::stringstream>());
    EXPECT_TRUE(response.canStartOver());
    ASSERT_TRUE(response.writeBody("part", 4));
    EXPECT_FALSE(response.canStartOver());
    response.setResponseCodeAndReason(HttpResponseCode(200), "OK");
    EXPECT_FALSE(response.startOver());
    EXPECT_EQ(response.getStatusCode(), 200) << "nothing changed";
    EXPECT_EQ(response.getBodyAsString(), "part");
}

}  // namespace
