// Many asynchronous requests through one client of 4 x 16 handles against nginx: a fifth of
// them cancelled at random moments from another thread, one in twenty sent to a server that
// resets every connection. Every handler runs exactly once with the outcome its request
// deserves, the pool never makes more handles than its maximum, and descriptors, threads and
// heap come back to where they were.
#include "AsyncLedger.hpp"
#include "FaultSupport.hpp"

#include <testsupport/NginxFixture.hpp>
#include <testsupport/RandomCanceller.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

namespace reliability {
namespace {

using testsupport::NginxFixture;
using testsupport::ScriptedHttpServer;

// 20,000 requests, a quarter of that under the sanitizers; HTTPCLIENT_LOAD_REQUESTS overrides.
std::size_t requestCount() {
    if (const char* forced = std::getenv("HTTPCLIENT_LOAD_REQUESTS")) {
        return static_cast<std::size_t>(std::stoul(forced));
    }
    return SANITIZED ? 5'000 : 20'000;
}

enum class Plan { Fetch, FetchAndCancel, Fail, FailAndCancel };

// Which file a request fetches: 0 and 1 at full speed, 2 (one in fifty) slowly.
std::size_t pathOf(std::uint64_t id) {
    return id % 50 == 7 ? 2 : id % 2;
}

TEST(Load, AsyncRequestsWithRandomCancelsAndAFailingServer) {
    if (!NginxFixture::available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxFixture::Options options;
    options.files = {{"100b.bin", 100}, {"8k.bin", 8 * 1024}, {"32k.bin", 32 * 1024}};
    options.https = false;
    // About a second for 32 KiB (nginx lets the first second's worth go at once): one request
    // in fifty is still running when it is cancelled, not only waiting for a handle or done.
    options.extraServerConfig = "location /slow/ { alias @ROOT@/files/; limit_rate 16k; }\n";
    NginxFixture nginx(options);
    const std::vector<std::string> paths = {"/files/100b.bin", "/files/8k.bin", "/slow/32k.bin"};
    const std::vector<std::string> bodies = {NginxFixture::expectedContent(100),
                                             NginxFixture::expectedContent(8 * 1024),
                                             NginxFixture::expectedContent(32 * 1024)};
    {
        // Library-wide state (libcurl, OpenSSL, the C++ runtime) is set up once, before the
        // figures are taken.
        curl::CurlHttpClient warmUp(oneHandle());
        warmUp.makeAsyncRequest(HttpRequest(HttpMethod::GET, nginx.httpUrl(paths[0])))
            .response.get();
    }

    const std::size_t total = requestCount();
    std::mt19937_64 random(0x5eed);
    std::vector<Plan> plans(total);
    std::vector<std::uint64_t> toCancel;
    for (std::uint64_t id = 0; id < total; ++id) {
        const bool fail = random() % 20 == 0;
        const bool cancel = random() % 5 == 0;
        plans[id] = fail ? (cancel ? Plan::FailAndCancel : Plan::Fail)
                         : (cancel ? Plan::FetchAndCancel : Plan::Fetch);
        if (cancel) {
            toCancel.push_back(id);
        }
    }
    std::shuffle(toCancel.begin(), toCancel.end(), random);

    const std::size_t descriptorsBefore = openDescriptors();
    const std::size_t threadsBefore = baselineThreadCount();
    const std::size_t heapBefore = heapInUse();
    std::optional<AsyncLedger> ledger(std::in_place, total);
    std::uint64_t maxCreated = 0;
    {
        ScriptedHttpServer failing([](const testsupport::ReceivedRequest&,
                                      testsupport::Responder& out) { out.abortConnection(); });
        ClientConfiguration configuration;
        configuration.setMaxThreads(4).setMaxRequestsPerThread(16);
        curl::CurlHttpClient client(configuration);

        // Each cancel some time after its request was made: up to 64 requests later.
        testsupport::RandomCanceller canceller(
            toCancel, total, 64, 256, [&](std::uint64_t id) { client.cancelAsyncRequest(id); });
        for (std::uint64_t id = 0; id < total; ++id) {
            const bool fail = plans[id] == Plan::Fail || plans[id] == Plan::FailAndCancel;
            const std::string url = fail ? failing.url("/gone") : nginx.httpUrl(paths[pathOf(id)]);
            ASSERT_EQ(
                client.makeAsyncRequest(HttpRequest(HttpMethod::GET, url), ledger->handler(id)),
                id);
            canceller.made(id);
            if (id % 64 == 0) {
                maxCreated = std::max(maxCreated, client.handlePool().createdCount());
            }
        }
        canceller.join();
        ASSERT_TRUE(ledger->waitForAll(std::chrono::seconds(SANITIZED ? 240 : 120)))
            << ledger->done() << " of " << total << " handlers called";
        maxCreated = std::max(maxCreated, client.handlePool().createdCount());
        EXPECT_LE(maxCreated, client.handlePool().maxSize());
    }

    std::size_t cancelled = 0;
    std::size_t failed = 0;
    {
        const auto entries = ledger->entries();
        for (std::uint64_t id = 0; id < total; ++id) {
            const auto& e = entries[id];
            ASSERT_EQ(e.calls, 1) << "id " << id;
            const bool mayBeCancelled =
                plans[id] == Plan::FetchAndCancel || plans[id] == Plan::FailAndCancel;
            if (e.kind == "cancelled") {
                ASSERT_TRUE(mayBeCancelled) << "id " << id << " was never cancelled";
                ++cancelled;
            } else if (plans[id] == Plan::Fail || plans[id] == Plan::FailAndCancel) {
                ASSERT_EQ(e.kind, "curl") << "id " << id << ": " << e.outcome;
                ++failed;
            } else {
                ASSERT_EQ(e.kind, "ok") << "id " << id;
                ASSERT_EQ(e.status, 200) << "id " << id;
                ASSERT_EQ(e.body, bodies[pathOf(id)]) << "id " << id;
            }
        }
    }
    EXPECT_GT(cancelled, 0u);
    EXPECT_GT(failed, 0u);
    RecordProperty("requests", static_cast<int>(total));
    RecordProperty("cancelled", static_cast<int>(cancelled));
    RecordProperty("failed", static_cast<int>(failed));
    RecordProperty("handles", static_cast<int>(maxCreated));
    std::cout << "requests " << total << ", cancelled " << cancelled << ", failed " << failed
              << ", handles at most " << maxCreated << "\n";

    ledger.reset();
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(threadCount(), threadsBefore);
    if (!SANITIZED) {
        // The sanitizers' allocators keep their own books; leaks are theirs to find there.
        EXPECT_LT(heapInUse(), heapBefore + 1024 * 1024)
            << "heap before " << heapBefore << ", after " << heapInUse();
    }
}

}  // namespace
}  // namespace reliability
