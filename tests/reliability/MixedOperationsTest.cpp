// Sixteen threads share one client for a while: synchronous and asynchronous requests, new
// configurations and new proxy selectors, all at once. Run under ThreadSanitizer in CI.
#include "AsyncLedger.hpp"
#include "FaultSupport.hpp"

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace reliability {
namespace {

using foundation::httpproxy::FixedProxySelector;
using foundation::httpproxy::Proxy;

// Sixteen threads run a loop for two seconds, and each turn performs one of four operations on the
// shared client: a synchronous request, an asynchronous one, a new configuration or a new proxy
// selector. The server echoes the request target as the body and each target is unique to its
// thread and turn, so a response that reaches the wrong caller shows up as a mismatch. Mismatches
// are counted in an atomic and judged once all threads are joined.
TEST(MixedOperations, SixteenThreadsOnOneClient) {
    testsupport::ScriptedHttpServer server(
        [](const testsupport::ReceivedRequest& request, testsupport::Responder& out) {
            out.respond(200, "OK", {}, request.target);
        });
    testsupport::ForwardProxy proxy;
    ClientConfiguration base;
    base.setMaxThreads(4).setMaxRequestsPerThread(4);
    curl::CurlHttpClient client(base);
    // Whichever selector is in force when a request starts, the same server answers it, so the
    // expected body does not depend on the route.
    const std::vector<std::shared_ptr<foundation::httpproxy::ProxySelector>> selectors = {
        nullptr, std::make_shared<FixedProxySelector>(Proxy::NO_PROXY),
        std::make_shared<FixedProxySelector>(Proxy(proxy.host(), proxy.port()))};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<int> operations{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
                const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
                // Adding t staggers the threads: at i = 0 thread 0 sends a synchronous request
                // while thread 3 replaces the selector, and at i = 1 thread 3 sends one itself.
                switch ((t + i) % 4) {
                    case 0: {
                        const auto response =
                            client.makeRequest(HttpRequest(HttpMethod::GET, server.url(target)));
                        wrong += response.getBodyAsString() != target;
                        break;
                    }
                    case 1: {
                        auto response =
                            client
                                .makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url(target)))
                                .response.get();
                        wrong += response.getBodyAsString() != target;
                        break;
                    }
                    case 2:
                        // Starts from a copy of base, so changes do not pile up and the threads
                        // only read base. Here t + i is even, so i has the parity of t: even
                        // threads turn redirects on, odd ones off. The time-out of 10 to 14 s
                        // outlasts the two-second run.
                        client.setClientConfiguration(
                            ClientConfiguration(base)
                                .setFollowRedirects(i % 2 == 0)
                                .setTransferTimeout(std::chrono::seconds(10 + i % 5)));
                        break;
                    default:
                        // A thread comes here every fourth turn, and 4 % 3 is 1, so it steps
                        // through all three selectors: thread 0 at i = 3, 7, 11 takes 0, 1, 2.
                        client.setProxySelector(selectors[static_cast<std::size_t>(i) % 3]);
                        break;
                }
                ++operations;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(operations.load(), 16);
    EXPECT_LE(client.handlePool().createdCount(), client.handlePool().maxSize());
    RecordProperty("operations", operations.load());
}

}  // namespace
}  // namespace reliability
