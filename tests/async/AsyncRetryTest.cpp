// The retry policy on the asynchronous road, against scripted failures on loopback: the wait
// between attempts runs on the I/O thread's timers with the handle given back, and ends with a
// cancellation, a cancel-all or the client's teardown; every handler runs once.
#include "curl/client/CurlHttpClient.hpp"

#include "AsyncTestSupport.hpp"

#include <foundation/httpclient_core/RequestObserver.hpp>

#include <testsupport/RandomCanceller.hpp>
#include <testsupport/Sanitized.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using asynctest::Recorder;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using namespace std::chrono_literals;

// 503 for every request whose target starts with "/busy", and for the first `failures` of the
// others; 200 with "ok <body>" after that.
ScriptedHttpServer::Handler busyFirst(int failures) {
    auto count = std::make_shared<std::atomic<int>>(0);
    return [=](const ReceivedRequest& request, Responder& out) {
        if (request.target.rfind("/busy", 0) == 0 || (*count)++ < failures) {
            out.respond(503, "Busy", {}, "busy");
        } else {
            out.respond(200, "OK", {}, "ok " + request.body);
        }
    };
}

ClientConfiguration retrying(std::chrono::milliseconds delay, unsigned attempts = 3) {
    ClientConfiguration configuration;
    configuration.setConnectTimeout(10s).setRetryPolicy(
        RetryPolicy().setMaxAttempts(attempts).setInitialDelay(delay).setJitter(0));
    return configuration;
}

// Tells when a request has decided to wait for its next attempt.
class RepeatWatch {
public:
    std::shared_ptr<RequestObserver> observer() {
        return RequestObserver::fromFunction([this](const RequestEvent& event) {
            if (event.kind == RequestEventKind::Repeat) {
                std::lock_guard<std::mutex> lock(mutex_);
                repeated_.insert(event.id);
                changed_.notify_all();
            }
        });
    }
    bool waitFor(RequestId id, std::chrono::seconds bound = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return repeated_.count(id) != 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<RequestId> repeated_;
};

TEST(AsyncRetry, RepeatsUntilAnAnswerComesAndCallsTheHandlerOnce) {
    ScriptedHttpServer server(busyFirst(2));
    Recorder recorder;  // outlives the client, whose threads call it
    CurlHttpClient client(retrying(0ms));
    HttpRequest request(HttpMethod::PUT, server.url("/"));
    request.setRequestBody(std::string("the body"));
    client.makeAsyncRequest(std::move(request), recorder.handler(1));
    ASSERT_TRUE(recorder.waitFor(1));
    const auto completions = recorder.completions();
    EXPECT_EQ(completions[0].kind, "ok");
    EXPECT_EQ(completions[0].status, 200);
    EXPECT_EQ(completions[0].body, "ok the body");
    EXPECT_EQ(server.requestCount(), 3u);
    for (const ReceivedRequest& received : server.requests()) {
        EXPECT_EQ(received.body, "the body");
    }
    EXPECT_EQ(recorder.callsPerId(), (std::map<std::uint64_t, int>{{1, 1}}));
}

TEST(AsyncRetry, TheReportCountsTheAttempts) {
    ScriptedHttpServer server(busyFirst(1));
    CurlHttpClient client(retrying(0ms));
    HttpResponse response =
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/"))).response.get();
    EXPECT_EQ(response.getTransactionReport().getAttempts(), 2u);
    EXPECT_EQ(response.getTransactionReport().getRepeats().at(0).statusCode, 503);
}

enum class Ending { Cancel, CancelAll, Teardown };

class WaitEnding : public testing::TestWithParam<Ending> {};

// However long the back-off, it ends with the request's cancellation, and the handler learns
// of it once.
TEST_P(WaitEnding, CancelsTheRequestAndCallsItsHandlerOnce) {
    ScriptedHttpServer server(busyFirst(100));
    RepeatWatch watch;
    Recorder recorder;
    auto client =
        std::make_unique<CurlHttpClient>(retrying(10min).setRequestObserver(watch.observer()));
    const RequestId id = client->makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")),
                                                  recorder.handler(7));
    ASSERT_TRUE(watch.waitFor(id));
    auto ended = std::async(std::launch::async, [&] {
        switch (GetParam()) {
            case Ending::Cancel:
                client->cancelAsyncRequest(id);
                break;
            case Ending::CancelAll:
                client->cancelAllAsyncRequests();
                break;
            case Ending::Teardown:
                client.reset();
                break;
        }
    });
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.completions()[0].kind, "cancelled");
    EXPECT_EQ(server.requestCount(), 1u);
    client.reset();
    EXPECT_EQ(recorder.count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AsyncRetry, WaitEnding,
                         testing::Values(Ending::Cancel, Ending::CancelAll, Ending::Teardown),
                         [](const testing::TestParamInfo<Ending>& test) {
                             switch (test.param) {
                                 case Ending::Cancel:
                                     return "Cancel";
                                 case Ending::CancelAll:
                                     return "CancelAll";
                                 default:
                                     return "Teardown";
                             }
                         });

// A request waiting to be repeated holds no handle and no thread: with one handle and one I/O
// thread, another request runs to its end meanwhile.
TEST(AsyncRetry, AWaitHoldsNeitherTheHandleNorTheThread) {
    ScriptedHttpServer server(busyFirst(0));
    RepeatWatch watch;
    ClientConfiguration configuration = retrying(10min);
    configuration.setMaxThreads(1).setMaxRequestsPerThread(1).setRequestObserver(watch.observer());
    Recorder recorder;
    CurlHttpClient client(configuration);
    const RequestId waiting = client.makeAsyncRequest(
        HttpRequest(HttpMethod::GET, server.url("/busy")), recorder.handler(1));
    ASSERT_TRUE(watch.waitFor(waiting));
    HttpResponse other =
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/other"))).response.get();
    EXPECT_EQ(other.getStatusCode(), 200);
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/sync"))).getStatusCode(),
              200);
    EXPECT_EQ(recorder.count(), 0u);
    client.cancelAsyncRequest(waiting);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.completions()[0].kind, "cancelled");
}

// Cancellations at random moments of requests that are repeated at once: each handler still
// runs once, with the request's answer or its cancellation.
TEST(AsyncRetry, EveryHandlerRunsOnceWhileCancellationsMeetRepeats) {
    ScriptedHttpServer server(busyFirst(0));
    ClientConfiguration configuration = retrying(0ms, 4);
    configuration.setMaxThreads(2).setMaxRequestsPerThread(4);
    Recorder recorder;
    auto client = std::make_unique<CurlHttpClient>(configuration);
    const std::uint64_t total = testsupport::SANITIZED ? 60 : 300;
    std::vector<std::uint64_t> cancelled;
    for (std::uint64_t id = 0; id < total; id += 2) {
        cancelled.push_back(id);
    }
    {
        testsupport::RandomCanceller canceller(
            cancelled, total, 8, 2000, [&](std::uint64_t id) { client->cancelAsyncRequest(id); });
        for (std::uint64_t n = 0; n < total; ++n) {
            const RequestId id = client->makeAsyncRequest(
                HttpRequest(HttpMethod::GET, server.url(n % 3 == 0 ? "/ok" : "/busy")),
                recorder.handler(n));
            ASSERT_EQ(id, n);
            canceller.made(n);
        }
    }
    ASSERT_TRUE(recorder.waitFor(total, 60s));
    client.reset();
    const auto calls = recorder.callsPerId();
    EXPECT_EQ(calls.size(), total);
    for (const auto& [id, count] : calls) {
        EXPECT_EQ(count, 1) << id;
    }
    for (const asynctest::Completion& completion : recorder.completions()) {
        const bool answered =
            completion.kind == "ok" && (completion.status == 200 || completion.status == 503);
        EXPECT_TRUE(answered || completion.kind == "cancelled")
            << completion.id << ": " << completion.kind;
    }
}

}  // namespace
