// The limits a host sets on a client, on the wire: never more requests at a server at once than
// the limit lets through, on either road and both together; a full host holds up no other; a
// change takes effect while requests run; a waiting request that is cancelled is called back
// once and never sent.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/transfer/CurlHandlePool.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/Gate.hpp>
#include <testsupport/HeldRequests.hpp>
#include <testsupport/Sanitized.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::HeldRequests;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

constexpr auto BOUND = std::chrono::seconds(30);

ClientConfiguration withLimits(std::uint64_t inFlight, std::uint64_t perHost) {
    return ClientConfiguration()
        .setMaxThreads(2)
        .setMaxRequestsPerThread(8)
        .setMaxRequestsInFlight(inFlight)
        .setMaxRequestsPerHost(perHost);
}

// One request on the road a test asks for: asynchronous, or synchronous on a thread of its own.
std::future<HttpResponse> start(const CurlHttpClient& client, const std::string& url, bool sync) {
    if (sync) {
        return std::async(std::launch::async, [&client, url] {
            return client.makeRequest(HttpRequest(HttpMethod::GET, url));
        });
    }
    return client.makeAsyncRequest(HttpRequest(HttpMethod::GET, url)).response;
}

bool ended(std::future<HttpResponse>& response) {
    return response.wait_for(BOUND) == std::future_status::ready;
}

enum class Roads { Async, Sync, Both };

std::string nameOf(Roads roads) {
    switch (roads) {
        case Roads::Async:
            return "Async";
        case Roads::Sync:
            return "Sync";
        default:
            return "Both";
    }
}

class InFlightLimit : public ::testing::TestWithParam<Roads> {};

// Twelve requests under a limit of three: the server sees three at a time, never a fourth, and
// each batch comes as soon as the one before has answered.
TEST_P(InFlightLimit, NeverMoreThanTheLimitAtTheServerAtOnce) {
    constexpr std::uint64_t limit = 3;
    constexpr std::uint64_t requests = 12;
    HeldRequests held(limit);
    ScriptedHttpServer server(held.handler());
    CurlHttpClient client(withLimits(limit, 0));

    std::vector<std::future<HttpResponse>> responses;
    for (std::uint64_t i = 0; i < requests; ++i) {
        const bool sync = GetParam() == Roads::Sync || (GetParam() == Roads::Both && i % 2 == 1);
        responses.push_back(start(client, server.url("/" + std::to_string(i)), sync));
    }
    for (std::uint64_t released = 0; released < requests; released += limit) {
        ASSERT_TRUE(held.waitUntilHeld(std::min(limit, requests - released)))
            << "after " << released;
        held.release(limit);
    }
    for (auto& response : responses) {
        ASSERT_TRUE(ended(response));
        EXPECT_EQ(response.get().getStatusCode(), 200);
    }
    EXPECT_THAT(held.overLimit(), ::testing::IsEmpty());
    EXPECT_EQ(held.most(), limit);
}

INSTANTIATE_TEST_SUITE_P(Roads, InFlightLimit,
                         ::testing::Values(Roads::Async, Roads::Sync, Roads::Both),
                         [](const auto& test) { return nameOf(test.param); });

class PerHostLimit : public ::testing::TestWithParam<Roads> {};

// Two hosts (one address, two ports) under a limit of two each: the held host never sees a
// third, and the other host's requests are answered while it is full.
TEST_P(PerHostLimit, AFullHostHoldsUpNoOther) {
    constexpr std::uint64_t limit = 2;
    HeldRequests held(limit);
    ScriptedHttpServer full(held.handler());
    ScriptedHttpServer other([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.target);
    });
    CurlHttpClient client(withLimits(0, limit));

    std::vector<std::future<HttpResponse>> toFull;
    for (int i = 0; i < 5; ++i) {
        const bool sync = GetParam() == Roads::Sync || (GetParam() == Roads::Both && i % 2 == 0);
        toFull.push_back(start(client, full.url("/full/" + std::to_string(i)), sync));
    }
    ASSERT_TRUE(held.waitUntilHeld(limit));
    for (int i = 0; i < 4; ++i) {
        const bool sync = GetParam() == Roads::Sync || (GetParam() == Roads::Both && i % 2 == 1);
        auto response = start(client, other.url("/other/" + std::to_string(i)), sync);
        ASSERT_TRUE(ended(response)) << i;
        EXPECT_EQ(response.get().getBodyAsString(), "/other/" + std::to_string(i));
    }
    EXPECT_TRUE(held.waitUntilHeld(limit));  // still full, none more

    held.releaseAll();
    for (auto& response : toFull) {
        ASSERT_TRUE(ended(response));
        EXPECT_EQ(response.get().getStatusCode(), 200);
    }
    EXPECT_THAT(held.overLimit(), ::testing::IsEmpty());
    EXPECT_EQ(held.most(), limit);
}

INSTANTIATE_TEST_SUITE_P(Roads, PerHostLimit,
                         ::testing::Values(Roads::Async, Roads::Sync, Roads::Both),
                         [](const auto& test) { return nameOf(test.param); });

// Raised while one request is held: the waiting ones go at once, before it answers. Lowered
// while four are held: they finish, and what waits goes one at a time after them.
TEST(LimitChange, TakesEffectWhileRequestsRun) {
    HeldRequests held(1);
    ScriptedHttpServer server(held.handler());
    CurlHttpClient client(withLimits(1, 0));
    std::vector<std::future<HttpResponse>> responses;
    for (int i = 0; i < 6; ++i) {
        responses.push_back(start(client, server.url("/" + std::to_string(i)), false));
    }
    ASSERT_TRUE(held.waitUntilHeld(1));

    held.setLimit(4);
    client.setClientConfiguration(client.getClientConfiguration().setMaxRequestsInFlight(4));
    EXPECT_EQ(client.getClientConfiguration().maxRequestsInFlight(), 4u);
    ASSERT_TRUE(held.waitUntilHeld(4));

    held.setLimit(1);
    client.setClientConfiguration(client.getClientConfiguration().setMaxRequestsInFlight(1));
    // Three of the four answer; the fourth still runs, so the two that wait stay waiting (the
    // three gave their handles back before their responses were handed over).
    held.release(3);
    ASSERT_TRUE(held.waitUntilHeld(1));
    const std::string stillHeld = *held.held().begin();
    for (int i = 0; i < 4; ++i) {
        if ("/" + std::to_string(i) != stillHeld) {
            ASSERT_TRUE(ended(responses[static_cast<std::size_t>(i)])) << i;
        }
    }
    EXPECT_EQ(client.handlePool().pendingCount(), 2u);
    held.release(1);
    ASSERT_TRUE(held.waitUntilHeld(1));
    held.release(1);
    ASSERT_TRUE(held.waitUntilHeld(1));
    held.release(1);
    for (auto& response : responses) {
        ASSERT_TRUE(ended(response));
        EXPECT_EQ(response.get().getStatusCode(), 200);
    }
    EXPECT_THAT(held.overLimit(), ::testing::IsEmpty());
}

// A request waiting for its turn is cancelled like any queued request: its handler is called
// once, with the cancellation, and the server never sees it.
TEST(LimitCancellation, AWaitingRequestIsCalledBackOnceAndNeverSent) {
    HeldRequests held(1);
    ScriptedHttpServer server(held.handler());
    CurlHttpClient client(withLimits(1, 0));
    // Synchronous, so that the cancel-all below leaves it running.
    auto running = start(client, server.url("/running"), true);
    ASSERT_TRUE(held.waitUntilHeld(1));
    std::atomic<int> calls{0};
    std::promise<std::exception_ptr> outcome;
    const RequestId waiting =
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/waiting")),
                                [&](HttpRequest, HttpResponse, std::exception_ptr error) {
                                    if (++calls == 1) {
                                        outcome.set_value(error);
                                    }
                                });
    AsyncResponse alsoWaiting =
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/also-waiting")));
    EXPECT_EQ(client.handlePool().pendingCount(), 2u);

    client.cancelAsyncRequest(waiting);
    auto error = outcome.get_future();
    ASSERT_EQ(error.wait_for(BOUND), std::future_status::ready);
    EXPECT_THROW(std::rethrow_exception(error.get()), HttpRequestCancelledException);
    client.cancelAllAsyncRequests();
    ASSERT_EQ(alsoWaiting.response.wait_for(BOUND), std::future_status::ready);
    EXPECT_THROW(alsoWaiting.response.get(), HttpRequestCancelledException);

    held.releaseAll();
    ASSERT_TRUE(ended(running));
    EXPECT_EQ(running.get().getStatusCode(), 200);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THAT(held.arrivals(), ::testing::ElementsAre("/running"));
}

// A handler on the I/O thread cannot wait at a limit: the transfers that would end the wait may
// be the ones it stalls. Its synchronous request to a full host fails at once; one to another
// host runs.
TEST(LimitOnTheIOThread, ASynchronousRequestFromAHandlerFailsAtOnceAtALimit) {
    HeldRequests held(1);
    ScriptedHttpServer full(held.handler());
    ScriptedHttpServer other([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.target);
    });
    ClientConfiguration configuration = withLimits(0, 1);
    configuration.setHandlerThread(HandlerThread::IOThread);
    CurlHttpClient client(configuration);
    auto running = start(client, full.url("/running"), false);
    ASSERT_TRUE(held.waitUntilHeld(1));

    std::promise<std::string> seen;
    client.makeAsyncRequest(
        HttpRequest(HttpMethod::GET, other.url("/first")),
        [&](HttpRequest, HttpResponse, std::exception_ptr) {
            std::string what;
            try {
                client.makeRequest(HttpRequest(HttpMethod::GET, full.url("/from-handler")));
                what = "sent";
            } catch (const HttpRequestFailedException&) {
                what = "refused";
            }
            what += " ";
            what += std::to_string(
                client.makeRequest(HttpRequest(HttpMethod::GET, other.url("/second")))
                    .getStatusCode());
            seen.set_value(what);
        });
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(BOUND), std::future_status::ready);
    EXPECT_EQ(result.get(), "refused 200");
    held.releaseAll();
    ASSERT_TRUE(ended(running));
    EXPECT_THAT(held.arrivals(), ::testing::ElementsAre("/running"));
}

// Threads on both roads to two hosts while another thread keeps changing the limits: every
// request ends once and well, and no host ever sees more than the largest limit set.
TEST(LimitStress, ChangingLimitsWhileBothRoadsRun) {
    std::atomic<int> atServer{0};
    std::atomic<int> most{0};
    auto counting = [&](const ReceivedRequest& request, Responder& out) {
        const int now = ++atServer;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --atServer;
        out.respond(200, "OK", {}, request.target);
    };
    ScriptedHttpServer first(counting);
    ScriptedHttpServer second(counting);
    CurlHttpClient client(withLimits(2, 1));
    constexpr int threads = 6;
    const int perThread = testsupport::SANITIZED ? 20 : 60;
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        std::uint64_t round = 0;
        while (!stop) {
            ++round;
            client.setClientConfiguration(client.getClientConfiguration()
                                              .setMaxRequestsInFlight(1 + round % 3)
                                              .setMaxRequestsPerHost(round % 2));
            std::this_thread::yield();
        }
    });
    std::atomic<int> good{0};
    testsupport::runTogether(threads, [&](int t) {
        std::vector<AsyncResponse> pending;
        for (int i = 0; i < perThread; ++i) {
            const std::string url = (i % 2 == 0 ? first : second)
                                        .url("/" + std::to_string(t) + "/" + std::to_string(i));
            if ((t + i) % 3 == 0) {
                good +=
                    client.makeRequest(HttpRequest(HttpMethod::GET, url)).getStatusCode() == 200;
            } else {
                pending.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, url)));
                if (i % 7 == 0) {
                    client.cancelAsyncRequest(pending.back().id);
                }
            }
        }
        for (AsyncResponse& response : pending) {
            ASSERT_EQ(response.response.wait_for(BOUND), std::future_status::ready);
            try {
                good += response.response.get().getStatusCode() == 200;
            } catch (const HttpRequestCancelledException&) {
                ++good;
            }
        }
    });
    stop = true;
    changer.join();
    EXPECT_EQ(good.load(), threads * perThread);
    EXPECT_LE(most.load(), 3);  // the largest in-flight limit set, both servers together
    EXPECT_EQ(client.handlePool().pendingCount(), 0u);
    EXPECT_EQ(client.handlePool().runningCount(), 0u);
}

}  // namespace
