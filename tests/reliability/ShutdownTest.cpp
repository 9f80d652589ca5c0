// Destroying a client while it carries hundreds of asynchronous requests, and handlers that
// call back into their own client.
#include "AsyncLedger.hpp"
#include "FaultSupport.hpp"

#include <testsupport/NginxFixture.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace reliability {
namespace {

using testsupport::NginxFixture;

// Counts down once per request that has received body bytes.
class Latch {
public:
    explicit Latch(int count) : count_(count) {}
    void countDown() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ > 0 && --count_ == 0) {
            reached_.notify_all();
        }
    }
    bool wait(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return reached_.wait_for(lock, timeout, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    int count_;
};

TEST(Shutdown, DestroyingAClientWithFiveHundredRequestsInFlight) {
    if (!NginxFixture::available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxFixture::Options options;
    options.files = {{"256k.bin", 256 * 1024}};
    options.https = false;
    // 64 KiB a second per connection: each download runs for seconds.
    options.extraServerConfig = "location /slow/ { alias @ROOT@/files/; limit_rate 64k; }\n";
    NginxFixture nginx(options);
    constexpr std::size_t total = 500;

    const std::size_t descriptorsBefore = openDescriptors();
    const std::size_t threadsBefore = baselineThreadCount();
    AsyncLedger ledger(total);
    auto started = std::make_shared<Latch>(8);
    {
        ClientConfiguration configuration;
        configuration.setMaxThreads(4).setMaxRequestsPerThread(8);
        curl::CurlHttpClient client(configuration);
        for (std::uint64_t id = 0; id < total; ++id) {
            HttpRequest request(HttpMethod::GET, nginx.httpUrl("/slow/256k.bin"));
            request.setProgressCallback(
                [started, counted = false](const TransferProgress& p) mutable {
                    if (!counted && p.downloaded > 0) {
                        counted = true;
                        started->countDown();
                    }
                    return ProgressAction::Continue;
                });
            client.makeAsyncRequest(std::move(request), ledger.handler(id));
        }
        ASSERT_TRUE(started->wait(std::chrono::seconds(30)));
        EXPECT_EQ(client.handlePool().createdCount(), 32u);
        EXPECT_GT(client.handlePool().pendingCount(), 400u);
    }
    // The destructor has returned: every handler has run, and nothing of the client is left.
    EXPECT_EQ(ledger.done(), total);
    std::size_t cancelled = 0;
    for (const auto& e : ledger.entries()) {
        EXPECT_EQ(e.calls, 1);
        EXPECT_TRUE(e.kind == "cancelled" || e.kind == "ok") << e.kind;
        cancelled += e.kind == "cancelled" ? 1u : 0u;
    }
    EXPECT_GT(cancelled, 400u);
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// A handler runs on the client's callback thread. Starting a request there, cancelling one,
// waiting for a synchronous one, or cancelling everything must not wait for that same thread.
TEST(Shutdown, HandlersThatCallBackIntoTheirClientDoNotDeadlock) {
    testsupport::ScriptedHttpServer server(hangOrFine);
    ClientConfiguration configuration;
    configuration.setMaxThreads(2).setMaxRequestsPerThread(2);
    curl::CurlHttpClient client(configuration);
    constexpr int depth = 20;

    std::promise<std::string> finished;
    std::atomic<int> syncOk{0};
    std::function<void(int)> next = [&](int level) {
        // Something to cancel from the handler: one that would hang forever.
        const RequestId hanging = client.makeAsyncRequest(
            HttpRequest(HttpMethod::GET, server.url("/hang")),
            CompletionHandler([](HttpRequest, HttpResponse, std::exception_ptr) {}));
        client.makeAsyncRequest(
            HttpRequest(HttpMethod::GET, server.url("/chain")),
            CompletionHandler(
                [&, level, hanging](HttpRequest, HttpResponse response, std::exception_ptr error) {
                    if (error || response.getBodyAsString() != "fine") {
                        finished.set_value("level " + std::to_string(level) + ": " + kindOf(error));
                        return;
                    }
                    client.cancelAsyncRequest(hanging);
                    if (client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/sync")))
                            .getStatusCode() == 200) {
                        ++syncOk;
                    }
                    if (level == depth) {
                        client.cancelAllAsyncRequests();
                        finished.set_value("done");
                    } else {
                        next(level + 1);
                    }
                }));
    };
    auto result = finished.get_future();
    next(1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a handler that calls into its client is stuck";
    EXPECT_EQ(result.get(), "done");
    EXPECT_EQ(syncOk.load(), depth);
}

}  // namespace
}  // namespace reliability
