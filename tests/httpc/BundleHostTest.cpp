#include "httpclient/host/BundleHost.hpp"

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <gtest/gtest.h>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/HeldRequests.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <foundation/httpclient_core/RequestObserver.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using httpclient::host::BundleHost;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

void hello(const ReceivedRequest&, Responder& out) {
    out.respond(200, "OK", {}, "hello");
}

TEST(BundleHost, EachClientIsItsOwnAndWorksAlone) {
    ScriptedHttpServer server(&hello);
    BundleHost host;
    auto first = host.makeClient();
    auto second = host.makeClient();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->makeRequest(HttpRequest(HttpMethod::GET, server.url())).getBodyAsString(),
              "hello");
    // Dropping the first client before the second sends its request shows that the second needs
    // nothing the first owned.
    first.reset();
    EXPECT_EQ(second->makeRequest(HttpRequest(HttpMethod::GET, server.url())).getBodyAsString(),
              "hello");
}

TEST(BundleHost, ClientsUseTheRegisteredServices) {
    // The client reads the switch when it is made; no other thread reads the environment here.
    ASSERT_EQ(::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "", 1), 0);
    ScriptedHttpServer server(&hello);
    testsupport::ForwardProxy proxy;
    auto log = std::make_shared<testsupport::RecordingLogService>();
    BundleHost::Settings settings;
    settings.logService = log;
    settings.proxySelector = std::make_shared<foundation::httpproxy::FixedProxySelector>(
        foundation::httpproxy::Proxy(proxy.host(), proxy.port()));
    {
        // The inner scope ends client and host before the proxy's and the log's records are read.
        BundleHost host(settings);
        auto client = host.makeClient();
        const auto response = client->makeRequest(HttpRequest(HttpMethod::GET, server.url("/x")));
        EXPECT_EQ(response.getStatusCode(), 200);
    }
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    ASSERT_EQ(proxy.requestCount(), 1u);
    // A forward proxy receives the absolute URL as the request target, where a server asked
    // directly would get just the path.
    EXPECT_EQ(proxy.requests()[0].target, server.url("/x"));
    EXPECT_TRUE(log->contains("Making request GET " + server.url("/x")));
}

// A host sizes a client the bundle made through its configuration: no service reference, no
// manifest entry. Repeats and the observer work on both roads there as anywhere.
TEST(BundleHost, ClientsTakeARetryPolicyAndAnObserverFromTheirConfiguration) {
    using namespace foundation::httpclient_core;
    auto seen = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server([seen](const ReceivedRequest&, Responder& out) {
        out.respond((*seen)++ % 2 == 0 ? 503 : 200, "Status", {}, "body");
    });
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RequestEventKind> kinds;
    auto observer = RequestObserver::fromFunction([&](const RequestEvent& event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            kinds.push_back(event.kind);
        }
        changed.notify_all();
    });
    BundleHost host;
    auto client = host.makeClient();
    client->setClientConfiguration(
        client->getClientConfiguration()
            .setRetryPolicy(
                RetryPolicy().setMaxAttempts(2).setInitialDelay(std::chrono::milliseconds(1)))
            .setRequestObserver(observer));
    const HttpResponse sync = client->makeRequest(HttpRequest(HttpMethod::GET, server.url()));
    EXPECT_EQ(sync.getStatusCode(), 200);
    EXPECT_EQ(sync.getTransactionReport().getAttempts(), 2u);
    const HttpResponse async =
        client->makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url())).response.get();
    EXPECT_EQ(async.getTransactionReport().getAttempts(), 2u);
    EXPECT_EQ(server.requestCount(), 4u);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return std::count(kinds.begin(), kinds.end(), RequestEventKind::Finished) == 2;
    }));
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RequestEventKind::Queued), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RequestEventKind::Repeat), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RequestEventKind::Started), 4);
}

// A framework-made client with limits of the host's: in force before its first request.
TEST(BundleHost, MakesAClientWithTheConfigurationGiven) {
    testsupport::HeldRequests held(1);
    ScriptedHttpServer server(held.handler());
    BundleHost host;
    const auto configuration = foundation::httpclient_core::ClientConfiguration()
                                   .setMaxRequestsInFlight(1)
                                   .setMaxRequestsPerHost(1)
                                   .setFollowRedirects(false);
    auto client = host.makeClient(configuration);
    const auto inForce = client->getClientConfiguration();
    EXPECT_EQ(inForce.maxRequestsInFlight(), 1u);
    EXPECT_EQ(inForce.maxRequestsPerHost(), 1u);
    EXPECT_FALSE(inForce.followRedirects());

    std::vector<foundation::httpclient_core::AsyncResponse> responses;
    for (int i = 0; i < 3; ++i) {
        responses.push_back(client->makeAsyncRequest(
            HttpRequest(HttpMethod::GET, server.url("/" + std::to_string(i)))));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(held.waitUntilHeld(1)) << i;
        held.release(1);
    }
    for (auto& response : responses) {
        EXPECT_EQ(response.response.get().getStatusCode(), 200);
    }
    EXPECT_TRUE(held.overLimit().empty());
    EXPECT_EQ(held.most(), 1u);
    // The bundle's clients keep the sizes they were made with: asking for others is an error,
    // not a quiet difference, and so is a setting the client refuses.
    using foundation::httpclient_core::ClientConfiguration;
    EXPECT_THROW(host.makeClient(ClientConfiguration().setMaxThreads(16)), std::invalid_argument);
    EXPECT_THROW(host.makeClient(ClientConfiguration().setMaxRequestsPerThread(1)),
                 std::invalid_argument);
    EXPECT_THROW(host.makeClient(ClientConfiguration().setMaxRedirects(-5)), std::invalid_argument);
    client.reset();
}

TEST(BundleHost, MissingBundleIsAClearError) {
    BundleHost::Settings settings;
    settings.bundlePath = "/nonexistent/libnothing.so";
    // Construction itself must throw, before a client is asked for.
    EXPECT_THROW(BundleHost{settings}, std::runtime_error);
}

TEST(BundleHost, DefaultPathsNameExistingLibraries) {
    EXPECT_TRUE(std::filesystem::exists(BundleHost::defaultBundlePath()));
    EXPECT_TRUE(std::filesystem::exists(BundleHost::defaultDsBundlePath()));
}

}  // namespace
