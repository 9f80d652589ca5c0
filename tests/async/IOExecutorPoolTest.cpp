// Where requests run (by origin), when executors are created and started, and what a multi
// handle keeps of its connections.
#include "curl/async/IOExecutorPool.hpp"

#include "AsyncTestSupport.hpp"

#include <testsupport/Gate.hpp>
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
    // Later matches overwrite earlier ones, and without a match the result is empty. The line
    // "Using IOExecutor #2" gives "2".
    const std::string prefix = line("Using IOExecutor #");
    std::string number;
    for (const std::string& m : log.messages()) {
        if (m.compare(0, prefix.size(), prefix) == 0) {
            number = m.substr(prefix.size());
        }
    }
    return number;
}

struct OriginCase {
    const char* url;
    const char* origin;
};

// The key of the connections a URL can use: what follows the authority, user information and
// the case of scheme and host do not change it; another port, host or scheme does.
TEST(IOExecutorPool, OriginOfAUrlIsItsSchemeHostAndPort) {
    const OriginCase cases[] = {
        {"http://127.0.0.1:8080/a/b?c=d#e", "http://127.0.0.1:8080"},
        {"HTTPS://Example.ORG/", "https://example.org"},
        {"https://user:secret@example.org:8443/x", "https://example.org:8443"},
        {"http://example.org?query", "http://example.org"},
        {"http://example.org#fragment", "http://example.org"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"not a url", "not a url"},
    };
    for (const OriginCase& c : cases) {
        EXPECT_EQ(curl::originOf(c.url), c.origin) << c.url;
    }
}

// Nothing carries a request yet: a cancellation makes no executor and writes nothing, whatever
// the id (an id never handed out must not make executors).
TEST(IOExecutorPool, CancelWithoutExecutorsMakesNothing) {
    const std::uint64_t most = IOExecutorPool::maxExecutors();
    for (const std::uint64_t id : {std::uint64_t{5}, most - 1, UINT64_MAX}) {
        auto log = std::make_shared<RecordingLogService>();
        {
            IOExecutorPool pool(most, 1, Logger(log, true));
            pool.cancelRequest(id);
            EXPECT_EQ(pool.executorCount(), 0u);
        }
        EXPECT_TRUE(log->messages().empty()) << id;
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

TEST_F(IOExecutorPoolTransfers, FirstRequestCreatesOneExecutorAndStartsIt) {
    IOExecutorPool pool(3, 4, Logger(log, true));
    pool.schedule(asynctest::makeAsyncRequest(
        handles, 8, HttpRequest(HttpMethod::GET, server.url()), recorder.handler(8)));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.completions().front().kind, "ok");

    EXPECT_EQ(pool.executorCount(), 1u);
    EXPECT_EQ(countExactly(*log, line("Created IOExecutor #0")), 1u);
    EXPECT_EQ(countExactly(*log, line("Using IOExecutor #0")), 1u);
    EXPECT_EQ(countExactly(*log, line("Starting new executor thread.")), 1u);
    EXPECT_EQ(countExactly(*log, line("Executor thread has started.")), 1u);
    const auto lines = log->messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], line("Created IOExecutor #0"));
    EXPECT_EQ(lines[1], line("Using IOExecutor #0"));
}

// Where requests run, with every transfer held by its server until the test lets go: one
// origin's requests stay together on one executor (whatever their ids), a new origin goes to
// an idle or new executor while any is left, then to the least busy one, and an origin with
// nothing in flight goes back to its executor.
TEST_F(IOExecutorPoolTransfers, RequestsRunWhereTheirOriginIs) {
    testsupport::Gate release;
    const auto holding = [&release](const ReceivedRequest&, Responder& out) {
        release.pass();
        out.respond(200, "OK", {}, "held");
    };
    ScriptedHttpServer a(holding);
    ScriptedHttpServer b(holding);
    ScriptedHttpServer c(holding);
    ScriptedHttpServer d(holding);
    CurlHandlePool manyHandles{1, 16, ClientConfiguration(), Logger()};
    IOExecutorPool pool(3, 4, Logger(log, true));
    std::uint64_t id = 0;
    const auto send = [&](const std::string& url) {
        pool.schedule(asynctest::makeAsyncRequest(
            manyHandles, id, HttpRequest(HttpMethod::GET, url), recorder.handler(id)));
        ++id;
        return lastExecutorUsed(*log);
    };
    // One origin's requests stay together; others go to idle executors.
    EXPECT_EQ(send(a.url("/1")), "0");
    EXPECT_EQ(send(a.url("/2")), "0");
    EXPECT_EQ(send(a.url("/3")), "0");
    EXPECT_EQ(send(b.url()), "1");
    EXPECT_EQ(send(c.url()), "2");
    EXPECT_EQ(send(b.url("/again")), "1");
    // Every executor is busy and no other may be made: the least busy one (c's) takes d.
    EXPECT_EQ(send(d.url()), "2");
    EXPECT_EQ(pool.executorCount(), 3u);
    // The same server under another name is another origin (its connections are others); of
    // the two least busy executors the first takes it.
    EXPECT_EQ(send(a.localhostUrl()), "1");
    // Plain HTTP cannot share a connection: a's executor takes a full run of four, then the
    // next one goes to the least busy executor.
    EXPECT_EQ(send(a.url("/4")), "0");
    EXPECT_EQ(send(a.url("/5")), "2");
    release.open();
    ASSERT_TRUE(recorder.waitFor(static_cast<std::size_t>(id)));
    for (const auto& completion : recorder.completions()) {
        EXPECT_EQ(completion.kind, "ok");
    }
    // Nothing in flight: b goes back to the executor that holds its connection.
    EXPECT_EQ(send(b.url("/later")), "1");
    ASSERT_TRUE(recorder.waitFor(static_cast<std::size_t>(id)));
    EXPECT_EQ(pool.executorCount(), 3u);
}

TEST_F(IOExecutorPoolTransfers, ScheduleThatFailsLeavesTheRequestWithTheCaller) {
    // Its requests stay unanswered, which keeps id 1 active for as long as the test needs the
    // clash.
    auto stalling = std::make_unique<ScriptedHttpServer>(
        [](const ReceivedRequest&, Responder& out) { out.stall(); });
    IOExecutorPool pool(1, 4, Logger(log, true));
    pool.schedule(asynctest::makeAsyncRequest(
        handles, 1, HttpRequest(HttpMethod::GET, stalling->url()), recorder.handler(1)));

    // Same id while the first is active: refused before anything is moved.
    curl::AsyncRequest twin = asynctest::makeAsyncRequest(
        handles, 1, HttpRequest(HttpMethod::GET, server.url()), recorder.handler(100));
    // std::move alone transfers nothing; schedule has to throw before it takes the contents, and
    // then twin still owns its handle.
    EXPECT_THROW(pool.schedule(std::move(twin)), std::logic_error);
    EXPECT_NE(twin.easyHandle(), nullptr);
    EXPECT_EQ(twin.id(), 1u);

    pool.cancelRequest(1);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.completions().front().kind, "cancelled");
    // The twin's handler would have recorded 100, so 1 shows that the first request was the one
    // cancelled.
    EXPECT_EQ(recorder.completions().front().id, 1u);
}

// With up to 16 transfers at once, a multi handle keeps all 16 connections through a quiet
// spell of one transfer at a time, instead of dropping towards four per transfer on it.
TEST_F(IOExecutorPoolTransfers, ConnectionsOfAFullBurstSurviveQuietSpells) {
    constexpr int burst = 16;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    // Counts completed bursts. Waiters compare it with the value they saw on arrival, so they wake
    // correctly even though waiting is already back at 0.
    int round = 0;
    ScriptedHttpServer burstServer([&](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/burst") {
            // Answer only once the whole burst is in flight, so each needs its own connection.
            std::unique_lock<std::mutex> lock(mutex);
            const int myRound = round;
            // The sixteenth arrival resets the counter for the next burst and releases the other
            // fifteen.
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
    // One executor at most, so every id maps to it and all transfers share one multi handle.
    IOExecutorPool pool(1, burst, Logger());

    // Runs on across the three phases, so no id is used twice.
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
    // Each run waits for its transfer before the next, so the multi handle carries one at a time
    // for sixteen rounds.
    for (int i = 0; i < burst; ++i) {
        run(1, "/single");
    }
    run(burst, "/burst");
    // The second burst again needs sixteen connections at once; an unchanged count means that it
    // reused those of the first.
    EXPECT_EQ(burstServer.connectionCount(), static_cast<std::size_t>(burst));
    for (const auto& c : recorder.completions()) {
        EXPECT_EQ(c.kind, "ok");
    }
}

}  // namespace
