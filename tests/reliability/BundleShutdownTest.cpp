// A host drops its client service object, or stops the client bundle, while the client carries
// asynchronous requests: every handler still runs exactly once and no thread is left.
#include "AsyncLedger.hpp"
#include "FaultSupport.hpp"

#include <httpclient/host/BundleHost.hpp>

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

namespace reliability {
namespace {

using namespace foundation::httpclient_core;

enum class Order { ReleaseThenStop, StopThenRelease };

class BundleShutdownTest : public ::testing::TestWithParam<Order> {};

TEST_P(BundleShutdownTest, EveryHandlerRunsOnceAndNoThreadIsLeft) {
    httpclient::host::BundleHost::Settings settings;
    settings.logService = std::make_shared<testsupport::RecordingLogService>();
    settings.proxySelector = std::make_shared<foundation::httpproxy::FixedProxySelector>(
        foundation::httpproxy::Proxy::NO_PROXY);
    httpclient::host::BundleHost host(settings);
    const std::size_t threadsBefore = baselineThreadCount();
    testsupport::ScriptedHttpServer server(hangOrFine);

    constexpr std::size_t total = 200;
    AsyncLedger ledger(total);
    std::shared_ptr<HttpClient> client = host.makeClient();
    for (std::uint64_t id = 0; id < total; ++id) {
        client->makeAsyncRequest(
            HttpRequest(HttpMethod::GET, server.url(id % 2 == 0 ? "/hang" : "/fine")),
            ledger.handler(id));
    }
    // Some are running, the others wait for one of the client's 32 handles.
    ASSERT_TRUE(server.waitForRequests(16));

    cppmicroservices::Bundle bundle;
    for (auto& b : host.getBundleContext().GetBundles()) {
        if (b.GetSymbolicName() == "com_quillmark_httpclient_core_implementation") {
            bundle = b;
        }
    }
    ASSERT_TRUE(bundle);
    if (GetParam() == Order::ReleaseThenStop) {
        client.reset();
        EXPECT_EQ(ledger.done(), total);
        bundle.Stop();
    } else {
        bundle.Stop();
        client.reset();
        EXPECT_EQ(ledger.done(), total);
    }

    const auto entries = ledger.entries();
    for (std::uint64_t id = 0; id < total; ++id) {
        EXPECT_EQ(entries[id].calls, 1) << "id " << id;
        if (id % 2 == 0) {
            EXPECT_EQ(entries[id].kind, "cancelled") << "id " << id;
        } else {
            EXPECT_TRUE(entries[id].kind == "cancelled" ||
                        (entries[id].kind == "ok" && entries[id].body == "fine"))
                << "id " << id << ": " << entries[id].kind;
        }
    }
    server.stop();
    EXPECT_EQ(threadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Reliability, BundleShutdownTest,
                         ::testing::Values(Order::ReleaseThenStop, Order::StopThenRelease),
                         [](const auto& test) {
                             return test.param == Order::ReleaseThenStop ? "ReleaseThenStop"
                                                                         : "StopThenRelease";
                         });

// A handler that holds the host's service object releases it on the client's callback thread:
// the runtime destroys the client there, which cannot wait for that thread. The client must
// still go completely: a thread of its own finishes the teardown and ends. The bundle stays
// loaded after the host is gone (as in every framework in use), so nothing joins that thread
// but the process's exit; the test waits for it to end.
TEST(BundleShutdown, ServiceObjectReleasedOnTheClientsOwnThread) {
    const std::size_t threadsBefore = baselineThreadCount();
    testsupport::ScriptedHttpServer server(hangOrFine);
    AsyncLedger ledger(2);
    {
        httpclient::host::BundleHost::Settings settings;
        settings.logService = std::make_shared<testsupport::RecordingLogService>();
        settings.proxySelector = std::make_shared<foundation::httpproxy::FixedProxySelector>(
            foundation::httpproxy::Proxy::NO_PROXY);
        httpclient::host::BundleHost host(settings);
        struct Holder {
            std::mutex mutex;
            std::shared_ptr<HttpClient> client;
        };
        auto holder = std::make_shared<Holder>();
        holder->client = host.makeClient();
        HttpClient& client = *holder->client;
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/hang")),
                                ledger.handler(0));
        ASSERT_TRUE(server.waitForRequests(1));
        client.makeAsyncRequest(
            HttpRequest(HttpMethod::GET, server.url("/fine")),
            CompletionHandler(
                [holder, record = ledger.handler(1)](HttpRequest request, HttpResponse response,
                                                     std::exception_ptr error) mutable {
                    record(std::move(request), std::move(response), error);
                    std::shared_ptr<HttpClient> last;
                    {
                        std::lock_guard<std::mutex> lock(holder->mutex);
                        last.swap(holder->client);
                    }
                    last.reset();  // the last reference: the client is destroyed on this thread
                }));
        ASSERT_TRUE(ledger.waitForAll(std::chrono::seconds(20)))
            << ledger.done() << " of 2 handlers called";
    }
    const auto entries = ledger.entries();
    EXPECT_EQ(entries[0].calls, 1);
    EXPECT_EQ(entries[0].kind, "cancelled");
    EXPECT_EQ(entries[1].calls, 1);
    EXPECT_EQ(entries[1].kind, "ok");
    server.stop();
    EXPECT_TRUE(testsupport::waitForThreadCount(threadsBefore, std::chrono::seconds(20)))
        << threadCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
}  // namespace reliability
