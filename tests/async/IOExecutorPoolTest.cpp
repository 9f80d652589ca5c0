// Which executor carries which request id, when executors are created and started, and what a
// multi handle keeps of its connections.
#include "curl/async/IOExecutorPool.hpp"

#include "AsyncTestSupport.hpp"

#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

namespace {

using namespace foundation::httpclient_core;
using asynctest::countExactly;
using asynctest::line;
using asynctest::Recorder;
using curl::CurlHandlePool;
using curl::IOExecutorPool;
using curl::Logger;
using testsupport::ReceivedRequest;
using testsupport::RecordingLogService;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// The number in the last "Using IOExecutor #" line.
std::string lastExecutorUsed(const RecordingLogService& log) {
    const std::string prefix = line("Using IOExecutor #");
    std::string number;
    for (const std::string& m : log.messages()) {
        if (m.compare(0, prefix.size(), prefix) == 0) {
            number = m.substr(prefix.size());
        }
    }
    return number;
}

struct MappingCase {
    std::uint64_t maxThreads;
    std::uint64_t perThread;
    std::uint64_t id;
    std::string executor;
};

TEST(IOExecutorPool, RequestIdPicksItsExecutor) {
    const std::vector<MappingCase> cases = {
        {3, 4, 0, "0"},
        {3, 4, 3, "0"},
        {3, 4, 4, "1"},
        {3, 4, 7, "1"},
        {3, 4, 8, "2"},
        {3, 4, 11, "2"},
        {3, 4, 12, "0"},
        {3, 4, 15, "0"},
        {3, 4, 16, "1"},
        {3, 4, 1000, "1"},
        {1, 8, 0, "0"},
        {1, 8, 123456, "0"},
        {3, 4, UINT64_MAX, std::to_string((UINT64_MAX / 4) % 3)},
    };
    for (const MappingCase& c : cases) {
        auto log = std::make_shared<RecordingLogService>();
        IOExecutorPool pool(c.maxThreads, c.perThread, Logger(log, true));
        pool.cancelRequest(c.id);
        EXPECT_EQ(lastExecutorUsed(*log), c.executor) << "id " << c.id;
        EXPECT_EQ(pool.executorCount(), 0u) << "id " << c.id;
    }
}

// An executor that does not exist carries no request: cancelling an id on it makes nothing,
// however far its number is (an id never handed out must not make every executor below it).
TEST(IOExecutorPool, CancelForAnIdWithoutExecutorMakesNothing) {
    struct Case {
        std::uint64_t maxThreads;
        std::uint64_t perThread;
        std::uint64_t id;
        std::string executor;
    };
    const std::uint64_t most = IOExecutorPool::maxExecutors();
    for (const Case& c : {Case{3, 4, 5, "1"}, Case{most, 1, most - 1, std::to_string(most - 1)}}) {
        auto log = std::make_shared<RecordingLogService>();
        {
            IOExecutorPool pool(c.maxThreads, c.perThread, Logger(log, true));
            pool.cancelRequest(c.id);
            EXPECT_EQ(pool.executorCount(), 0u);
            EXPECT_EQ(log->messages(),
                      (std::vector<std::string>{line("Using IOExecutor #" + c.executor)}));
        }
        EXPECT_FALSE(log->contains("executor thread"));
    }
}

class IOExecutorPoolTransfers : public ::testing::Test {
protected:
    std::shared_ptr<RecordingLogService> log = std::make_shared<RecordingLogService>();
    ScriptedHttpServer server{
        [](const ReceivedRequest&, Responder& out) { out.respond(200, "OK", {}, "fine"); }};
    Recorder recorder;
    CurlHandlePool handles{1, 12, ClientConfiguration(), Logger()};
};

TEST_F(IOExecutorPoolTransfers, FirstRequestOnExecutorTwoCreatesThreeAndStartsOnlyThatOne) {
    IOExecutorPool pool(3, 4, Logger(log, true));
    pool.schedule(asynctest::makeAsyncRequest(
        handles, 8, HttpRequest(HttpMethod::GET, server.url()), recorder.handler(8)));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.completions().front().kind, "ok");

    EXPECT_EQ(pool.executorCount(), 3u);
    EXPECT_EQ(countExactly(*log, line("Using IOExecutor #2")), 1u);
    for (const char* created :
         {"Created IOExecutor #0", "Created IOExecutor #1", "Created IOExecutor #2"}) {
        EXPECT_EQ(countExactly(*log, line(created)), 1u) << created;
    }
    EXPECT_EQ(countExactly(*log, line("Starting new executor thread.")), 1u);
    EXPECT_EQ(countExactly(*log, line("Executor thread has started.")), 1u);
    const auto lines = log->messages();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], line("Using IOExecutor #2"));
    EXPECT_EQ(lines[1], line("Created IOExecutor #0"));
}

TEST_F(IOExecutorPoolTransfers, ScheduleThatFailsLeavesTheRequestWithTheCaller) {
    auto stalling = std::make_unique<ScriptedHttpServer>(
        [](const ReceivedRequest&, Responder& out) { out.stall(); });
    IOExecutorPool pool(1, 4, Logger(log, true));
    pool.schedule(asynctest::makeAsyncRequest(
        handles, 1, HttpRequest(HttpMethod::GET, stalling->url()), recorder.handler(1)));

    // Same id while the first is active: refused before anything is moved.
    curl::AsyncRequest twin = asynctest::makeAsyncRequest(
        handles, 1, HttpRequest(HttpMethod::GET, server.url()), recorder.handler(100));
    EXPECT_THROW(pool.schedule(std::move(twin)), std::logic_error);
    EXPECT_NE(twin.easyHandle(), nullptr);
    EXPECT_EQ(twin.id(), 1u);

    pool.cancelRequest(1);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.completions().front().kind, "cancelled");
    EXPECT_EQ(recorder.completions().front().id, 1u);
}

// With up to 16 transfers at once, a multi handle keeps all 16 connections through a quiet
// spell of one transfer at a time, instead of dropping towards four per transfer on it.
TEST_F(IOExecutorPoolTransfers, ConnectionsOfAFullBurstSurviveQuietSpells) {
    constexpr int burst = 16;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    int round = 0;
    ScriptedHttpServer burstServer([&](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/burst") {
            // Answer only once the whole burst is in flight, so each needs its own connection.
            std::unique_lock<std::mutex> lock(mutex);
            const int myRound = round;
            if (++waiting == burst) {
                waiting = 0;
                ++round;
                arrived.notify_all();
            } else {
                arrived.wait_for(lock, std::chrono::seconds(10), [&] { return round != myRound; });
            }
        }
        out.respond(200, "OK", {}, "b");
    });
    CurlHandlePool burstHandles{1, burst, ClientConfiguration(), Logger()};
    IOExecutorPool pool(1, burst, Logger());

    std::uint64_t id = 0;
    const auto run = [&](int count, const char* path) {
        const std::size_t before = recorder.count();
        for (int i = 0; i < count; ++i, ++id) {
            pool.schedule(asynctest::makeAsyncRequest(
                burstHandles, id, HttpRequest(HttpMethod::GET, burstServer.url(path)),
                recorder.handler(id)));
        }
        ASSERT_TRUE(recorder.waitFor(before + static_cast<std::size_t>(count)));
    };
    run(burst, "/burst");
    ASSERT_EQ(burstServer.connectionCount(), static_cast<std::size_t>(burst));
    for (int i = 0; i < burst; ++i) {
        run(1, "/single");
    }
    run(burst, "/burst");
    EXPECT_EQ(burstServer.connectionCount(), static_cast<std::size_t>(burst));
    for (const auto& c : recorder.completions()) {
        EXPECT_EQ(c.kind, "ok");
    }
}

}  // namespace
