// The easy-handle pool on its own: growth, blocking, reconfiguration and broken returns.
#include "curl/transfer/CurlHandlePool.hpp"

#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHandlePool;
using curl::Logger;
using curl::PooledCurlHandle;
using testing::ElementsAre;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

std::vector<std::string> poolLines(const testsupport::RecordingLogService& log) {
    std::vector<std::string> lines;
    for (const std::string& message : log.messages()) {
        if (message.find("pool") != std::string::npos) {
            lines.push_back(message);
        }
    }
    return lines;
}

TEST(CurlHandlePool, GrowsByDoublingUpToItsMaximum) {
    CurlHandlePool pool(1, 6, ClientConfiguration(), Logger());
    std::vector<PooledCurlHandle> leases;
    std::vector<std::uint64_t> created;
    for (int i = 0; i < 6; ++i) {
        leases.push_back(pool.acquire());
        created.push_back(pool.createdCount());
    }
    EXPECT_THAT(created, ElementsAre(1u, 2u, 4u, 4u, 6u, 6u));
    EXPECT_EQ(pool.idleCount(), 0u);
    leases.clear();
    EXPECT_EQ(pool.idleCount(), 6u);
}

TEST(CurlHandlePool, LogsEachGrowthWithIdleCreatedAndMaximum) {
    auto log = std::make_shared<testsupport::RecordingLogService>();
    CurlHandlePool pool(1, 8, ClientConfiguration(), Logger(log, true));

    PooledCurlHandle first = pool.acquire();
    PooledCurlHandle second = pool.acquire();
    PooledCurlHandle third = pool.acquire();

    EXPECT_THAT(poolLines(*log), ElementsAre("Http Client -- Growing handle pool [0,0,8]",
                                             "Http Client -- Grown curl handle pool: [1,1,8]",
                                             "Http Client -- Growing handle pool [0,1,8]",
                                             "Http Client -- Grown curl handle pool: [1,2,8]",
                                             "Http Client -- Growing handle pool [0,2,8]",
                                             "Http Client -- Grown curl handle pool: [2,4,8]"));
    EXPECT_EQ(pool.createdCount(), 4u);
}

TEST(CurlHandlePool, MostRecentlyReturnedHandleIsLentFirst) {
    CurlHandlePool pool(1, 4, ClientConfiguration(), Logger());
    PooledCurlHandle a = pool.acquire();
    PooledCurlHandle b = pool.acquire();
    CURL* returnedLast = b->get();
    a.reset();
    b.reset();
    EXPECT_EQ(pool.acquire()->get(), returnedLast);
}

TEST(CurlHandlePool, AcquireWaitsForALeaseWhenFull) {
    CurlHandlePool pool(1, 1, ClientConfiguration(), Logger());
    PooledCurlHandle held = pool.acquire();
    CURL* only = held->get();

    std::promise<void> started;
    auto second = std::async(std::launch::async, [&] {
        started.set_value();
        return pool.acquire()->get();
    });
    started.get_future().wait();
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    held.reset();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get(), only);
    EXPECT_EQ(pool.createdCount(), 1u);
}

long fetchStatus(CURL* handle, const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(handle) != CURLE_OK) {
        return -1;
    }
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

TEST(CurlHandlePool, ReconfigureReachesLeasedHandlesWhenTheyComeBack) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/moved") {
            out.respond(302, "Found", {{"Location", "/here"}});
        } else {
            out.respond(200, "OK");
        }
    });
    CurlHandlePool pool(1, 2, ClientConfiguration().setFollowRedirects(true), Logger());
    PooledCurlHandle a = pool.acquire();
    PooledCurlHandle b = pool.acquire();
    EXPECT_EQ(fetchStatus(a->get(), server.url("/moved")), 200);

    pool.reconfigure(ClientConfiguration().setFollowRedirects(false));
    // Even handles whose requests would let them come back without a reset.
    a->setRecyclable(true);
    b->setRecyclable(true);
    a.reset();
    b.reset();

    PooledCurlHandle c = pool.acquire();
    PooledCurlHandle d = pool.acquire();
    EXPECT_EQ(fetchStatus(c->get(), server.url("/moved")), 302);
    EXPECT_EQ(fetchStatus(d->get(), server.url("/moved")), 302);
    EXPECT_EQ(pool.createdCount(), 2u);
}

TEST(CurlHandlePool, AHandleThatCannotBeCleanedIsReplaced) {
    CurlHandlePool pool(1, 1, ClientConfiguration(), Logger());
    PooledCurlHandle lease = pool.acquire();

    // An unpaired surrogate cannot become a path: applying the defaults fails.
    pool.reconfigure(ClientConfiguration().setCertificateFile(std::u16string(1, u'\xD800')));
    lease.reset();
    EXPECT_EQ(pool.createdCount(), 0u);
    EXPECT_THROW(pool.acquire(), std::invalid_argument);

    pool.reconfigure(ClientConfiguration());
    EXPECT_TRUE(pool.acquire() != nullptr);
    EXPECT_EQ(pool.createdCount(), 1u);
}

}  // namespace
