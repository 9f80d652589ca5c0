// The client's asynchronous requests and their cancellation, against a scripted loopback
// server: where each handler runs, what it gets, and in which order waiting and running
// requests are cancelled.
#include "curl/async/IOExecutorPool.hpp"
#include "curl/client/CurlHttpClient.hpp"

#include "AsyncTestSupport.hpp"

#include <foundation/httpproxy/ProxySelector.hpp>

#include <testsupport/Gate.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

namespace {

using namespace foundation::httpclient_core;
using asynctest::Completion;
using asynctest::countExactly;
using asynctest::line;
using asynctest::messageOf;
using asynctest::Recorder;
using curl::CurlHttpClient;
using testsupport::Gate;
using testsupport::ReceivedRequest;
using testsupport::RecordingLogService;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Exposes the request entry that takes the id, so tests can choose ids.
class TestClient : public CurlHttpClient {
public:
    using CurlHttpClient::CurlHttpClient;
    using CurlHttpClient::makeAsyncRequestImpl;
};

// Records on which thread each URL's proxies were asked for (that is where its start runs),
// and refuses URLs that contain "/bad".
class RecordingSelector : public foundation::httpproxy::ProxySelector {
public:
    struct Call {
        std::string url;
        std::thread::id thread;
    };

    std::vector<foundation::httpproxy::Proxy> selectProxies(const std::string& url) const override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({url, std::this_thread::get_id()});
        }
        if (url.find("/bad") != std::string::npos) {
            throw std::runtime_error("no proxy for " + url);
        }
        return {};
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

class AsyncClientTest : public ::testing::Test {
protected:
    AsyncClientTest() { setenv(curl::Logger::VERBOSE_VARIABLE, "", 1); }
    ~AsyncClientTest() override { unsetenv(curl::Logger::VERBOSE_VARIABLE); }

    // A client that runs at most maxThreads x perThread transfers at once.
    void makeClient(std::uint64_t maxThreads, std::uint64_t perThread) {
        ClientConfiguration configuration;
        configuration.setMaxThreads(maxThreads).setMaxRequestsPerThread(perThread);
        client = std::make_unique<TestClient>(nullptr, selector, log, configuration);
        handles = &client->handlePool();
    }
    void request(RequestId id, const std::string& path) {
        client->makeAsyncRequestImpl(HttpRequest(HttpMethod::GET, server.url(path)), HttpResponse(),
                                     id, recorder.handler(id));
    }
    // The kind of the first completion once there is one; "none" when none came in time.
    std::string firstCompletionKind() {
        return recorder.waitFor(1) ? recorder.completions().front().kind : "none";
    }
    // Handles that nobody holds, seen from inside a handler (also while the client is being
    // destroyed, when the pointer to it is already null but its handle pool still lives).
    std::size_t idleHandles() const { return handles->idleCount(); }

    std::shared_ptr<RecordingLogService> log = std::make_shared<RecordingLogService>();
    std::shared_ptr<RecordingSelector> selector = std::make_shared<RecordingSelector>();
    Gate gate;
    Gate secondGate;
    ScriptedHttpServer server{[this](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/stall") {
            out.stall();
            return;
        }
        if (request.target == "/gate") {
            gate.pass();
        }
        if (request.target == "/gate2") {
            secondGate.pass();
        }
        out.respond(200, "OK", {}, "body of " + request.target);
    }};
    Recorder recorder;
    std::unique_ptr<TestClient> client;
    const curl::CurlHandlePool* handles = nullptr;
};

TEST_F(AsyncClientTest, HandlerRunsOnTheCallbackThreadWithTheHandleAlreadyBackInThePool) {
    makeClient(4, 8);
    std::size_t idleInHandler = 0;
    std::uint64_t createdInHandler = 0;
    const RequestId id = client->makeAsyncRequest(
        HttpRequest(HttpMethod::GET, server.url("/ok")), recorder.handler(0, [&] {
            idleInHandler = idleHandles();
            createdInHandler = client->handlePool().createdCount();
        }));
    ASSERT_TRUE(recorder.waitFor(1));

    const Completion c = recorder.completions().front();
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(c.kind, "ok");
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(c.body, "body of /ok");
    EXPECT_TRUE(c.hasReport);
    EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_EQ(createdInHandler, 1u);
    EXPECT_EQ(idleInHandler, 1u);
    EXPECT_EQ(countExactly(*log, line("Making async request GET " + server.url("/ok"))), 1u);
}

TEST_F(AsyncClientTest, RequestThatTimesOutReachesItsHandlerWithTheTimeout) {
    makeClient(4, 8);
    HttpRequest request(HttpMethod::GET, server.url("/stall"));
    request.setClientConfiguration(
        ClientConfiguration().setTransferTimeout(std::chrono::milliseconds(200)));
    ASSERT_NO_THROW(client->makeAsyncRequest(std::move(request), recorder.handler(0)));
    EXPECT_EQ(firstCompletionKind(), "timeout");
}

TEST_F(AsyncClientTest, WaitingRequestCancelledRunsItsHandlerOnTheCancellingThreadOnly) {
    makeClient(1, 1);
    request(0, "/stall");
    request(1, "/ok");
    ASSERT_EQ(client->handlePool().pendingCount(), 1u);

    client->cancelAsyncRequest(1);
    ASSERT_EQ(recorder.count(), 1u);  // before cancelAsyncRequest returned
    const Completion waiting = recorder.completions().front();
    EXPECT_EQ(waiting.id, 1u);
    EXPECT_EQ(waiting.kind, "cancelled");
    EXPECT_EQ(waiting.thread, std::this_thread::get_id());
    EXPECT_EQ(waiting.status, 0);
    EXPECT_EQ(waiting.body, "");
    EXPECT_EQ(client->handlePool().pendingCount(), 0u);

    client->cancelAsyncRequest(1);
    EXPECT_EQ(recorder.count(), 1u);

    ASSERT_TRUE(server.waitForRequests(1));
    client->cancelAsyncRequest(0);
    ASSERT_TRUE(recorder.waitFor(2));
    const Completion running = recorder.completions().back();
    EXPECT_EQ(running.id, 0u);
    EXPECT_EQ(running.kind, "cancelled");
    EXPECT_NE(running.thread, std::this_thread::get_id());

    client.reset();
    // The cancelled waiting request never reached an executor.
    EXPECT_FALSE(log->contains("#1 "));
    EXPECT_FALSE(log->contains("AsyncRequest #1"));
    EXPECT_EQ(recorder.callsPerId(), (std::map<std::uint64_t, int>{{0, 1}, {1, 1}}));
}

TEST_F(AsyncClientTest, CancelAllCallsWaitingHandlersInIdOrderOnTheCallerBeforeTheRunningOne) {
    makeClient(1, 1);
    request(0, "/stall");
    request(9, "/ok");
    request(4, "/ok");
    ASSERT_TRUE(server.waitForRequests(1));

    client->cancelAllAsyncRequests();
    const auto early = recorder.completions();
    ASSERT_EQ(early.size(), 2u);
    EXPECT_EQ(early[0].id, 4u);
    EXPECT_EQ(early[1].id, 9u);
    for (const Completion& c : early) {
        EXPECT_EQ(c.kind, "cancelled");
        EXPECT_EQ(c.thread, std::this_thread::get_id());
    }

    ASSERT_TRUE(recorder.waitFor(3));
    const Completion running = recorder.completions().back();
    EXPECT_EQ(running.id, 0u);
    EXPECT_EQ(running.kind, "cancelled");
    EXPECT_NE(running.thread, std::this_thread::get_id());
    EXPECT_EQ(countExactly(*log, line("cancelAllAsyncRequests")), 1u);
}

// The handle goes back as the first transfer ends, on its I/O thread, so the waiting request
// starts there, before the first's handler runs on the callback thread.
TEST_F(AsyncClientTest, SecondRequestStartsOnTheFirstsIOThreadBeforeTheFirstsHandler) {
    makeClient(1, 1);
    std::vector<RecordingSelector::Call> startsSeenByFirstHandler;
    std::size_t idleInFirstHandler = 99;
    client->makeAsyncRequestImpl(HttpRequest(HttpMethod::GET, server.url("/gate")), HttpResponse(),
                                 0, recorder.handler(0, [&] {
                                     startsSeenByFirstHandler = selector->calls();
                                     idleInFirstHandler = idleHandles();
                                     secondGate.open();
                                 }));
    // Held until the first handler has looked, so its handle cannot have come back already.
    request(1, "/gate2");
    ASSERT_EQ(client->handlePool().pendingCount(), 1u);
    gate.open();
    ASSERT_TRUE(recorder.waitFor(2));

    const auto completions = recorder.completions();
    EXPECT_EQ(completions[0].id, 0u);
    EXPECT_EQ(completions[1].kind, "ok");
    ASSERT_EQ(startsSeenByFirstHandler.size(), 2u);
    EXPECT_EQ(startsSeenByFirstHandler[1].url, server.url("/gate2"));
    EXPECT_NE(startsSeenByFirstHandler[1].thread, completions[0].thread);
    EXPECT_NE(startsSeenByFirstHandler[1].thread, std::this_thread::get_id());
    EXPECT_EQ(idleInFirstHandler, 0u);  // the handle went straight on to the waiting request
    EXPECT_TRUE(log->contains("Reusing returned curl handle for enqueued pending request."));
}

// Each handler starts the next request on the one I/O thread, which has nothing else running
// while the handler runs; the last handler starts a stalled request and cancels it at once.
// Additions and the cancellation made from handlers are all taken up, in order.
TEST_F(AsyncClientTest, HandlersThatStartTheirSuccessorsRunTheWholeChainInOrder) {
    makeClient(1, 1);
    constexpr RequestId LAST = 30;
    std::function<void(RequestId)> start = [&](RequestId id) {
        const std::string path = id > LAST ? "/stall" : "/ok";
        client->makeAsyncRequestImpl(HttpRequest(HttpMethod::GET, server.url(path)), HttpResponse(),
                                     id, recorder.handler(id, [&, id] {
                                         if (id < LAST) {
                                             start(id + 1);
                                         } else if (id == LAST) {
                                             start(id + 1);
                                             client->cancelAsyncRequest(id + 1);
                                         }
                                     }));
    };
    start(0);
    ASSERT_TRUE(recorder.waitFor(LAST + 2));

    const auto completions = recorder.completions();
    ASSERT_EQ(completions.size(), LAST + 2);
    for (RequestId id = 0; id <= LAST + 1; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(completions[id].id, id);
        EXPECT_EQ(completions[id].kind, id > LAST ? "cancelled" : "ok");
        EXPECT_EQ(completions[id].thread, completions[0].thread);
    }
    EXPECT_NE(completions[0].thread, std::this_thread::get_id());
    for (const auto& [id, calls] : recorder.callsPerId()) {
        EXPECT_EQ(calls, 1) << id;
    }
}

TEST_F(AsyncClientTest, CancellingAFinishedOrUnknownRequestDoesNothing) {
    makeClient(4, 8);
    client->cancelAsyncRequest(42);
    EXPECT_EQ(countExactly(*log, line("cancelAsyncRequest 42")), 1u);
    ASSERT_TRUE(client->hasIOExecutors());
    // 42 / 8 = 5, 5 mod 4 = 1: an executor that does not exist carries nothing, so none is made.
    EXPECT_EQ(client->ioExecutors().executorCount(), 0u);

    request(3, "/ok");
    ASSERT_TRUE(recorder.waitFor(1));
    client->cancelAsyncRequest(3);
    client->cancelAsyncRequest(77);
    client.reset();  // waits for the threads, so a late completion would be recorded by now
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.completions().front().kind, "ok");
    EXPECT_FALSE(log->contains("Cancelling AsyncRequest"));
    // The I/O thread's; the callback executor writes no lines.
    EXPECT_EQ(countExactly(*log, line("Starting new executor thread.")), 1u);
}

TEST_F(AsyncClientTest, SetupFailureDuringAnImmediateStartReachesTheCaller) {
    makeClient(4, 8);
    CompletionHandler handler(
        CompletionHandler::Task([](HttpRequest, HttpResponse, std::exception_ptr) {}));
    std::future<void> outcome = handler.getFuture();
    EXPECT_THROW(client->makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/bad")),
                                          std::move(handler)),
                 std::runtime_error);
    try {
        outcome.get();
        ADD_FAILURE() << "the handler of a request that never started was called";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    EXPECT_EQ(client->handlePool().idleCount(), client->handlePool().createdCount());

    request(7, "/ok");
    EXPECT_EQ(firstCompletionKind(), "ok");
}

TEST_F(AsyncClientTest, SetupFailureOnAReturnedHandleFailsThatRequestAndTheHandleMovesOn) {
    makeClient(1, 1);
    request(0, "/gate");
    request(1, "/bad");
    request(2, "/ok");
    ASSERT_EQ(client->handlePool().pendingCount(), 2u);
    gate.open();
    ASSERT_TRUE(recorder.waitFor(3));

    std::map<std::uint64_t, Completion> byId;
    for (const Completion& c : recorder.completions()) {
        byId[c.id] = c;
    }
    EXPECT_EQ(recorder.callsPerId(), (std::map<std::uint64_t, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(byId[0].kind, "ok");
    EXPECT_EQ(byId[1].kind, "other");
    EXPECT_EQ(messageOf(byId[1].error), "no proxy for " + server.url("/bad"));
    EXPECT_EQ(byId[2].kind, "ok");
    EXPECT_EQ(byId[2].body, "body of /ok");
}

// libcurl reports progress once more as a transfer is taken off its multi handle; a progress
// callback that calls into the client must not find the I/O loop's lock held then.
TEST_F(AsyncClientTest, ProgressCallbackMayCallIntoTheClientWhileItsTransferIsCancelled) {
    makeClient(1, 8);
    std::atomic<int> progressCalls{0};
    HttpRequest stalled(HttpMethod::GET, server.url("/stall"));
    stalled.setProgressCallback([this, &progressCalls](const TransferProgress&) {
        ++progressCalls;
        client->cancelAsyncRequest(999);  // same executor, unknown id
        return ProgressAction::Continue;
    });
    client->makeAsyncRequestImpl(std::move(stalled), HttpResponse(), 0, recorder.handler(0));
    ASSERT_TRUE(server.waitForRequests(1));
    client->cancelAsyncRequest(0);
    EXPECT_EQ(firstCompletionKind(), "cancelled");
    EXPECT_GT(progressCalls.load(), 0);
}

// Counts the library threads that have ended: each registers once, from a handler or a
// progress callback, and its thread-local watch counts it as the thread exits.
std::atomic<int> endedThreads{0};
struct ThreadEndWatch {
    bool armed = false;
    ~ThreadEndWatch() {
        if (armed) {
            ++endedThreads;
        }
    }
};
thread_local ThreadEndWatch threadEndWatch;
std::mutex watchedMutex;
std::set<std::thread::id> watchedThreads;
void watchThisThread() {
    threadEndWatch.armed = true;
    std::lock_guard<std::mutex> lock(watchedMutex);
    watchedThreads.insert(std::this_thread::get_id());
}

TEST_F(AsyncClientTest, DestroyedClientCancelsTransfersOnTwoExecutorsAndWaitsForTheirThreads) {
    makeClient(2, 1);
    std::mutex mutex;
    std::condition_variable progressed;
    std::set<std::uint64_t> inProgress;
    std::vector<std::size_t> idleInHandlers;
    for (std::uint64_t id : {0u, 1u}) {
        // Two origins (one server under two names), so that the two run on two executors.
        HttpRequest stalled(HttpMethod::GET,
                            id == 0 ? server.url("/stall") : server.localhostUrl("/stall"));
        stalled.setProgressCallback([&, id](const TransferProgress&) {
            watchThisThread();
            {
                std::lock_guard<std::mutex> lock(mutex);
                inProgress.insert(id);
            }
            progressed.notify_all();
            return ProgressAction::Continue;
        });
        client->makeAsyncRequestImpl(std::move(stalled), HttpResponse(), id,
                                     recorder.handler(id, [&] {
                                         watchThisThread();
                                         const std::size_t idle = idleHandles();
                                         std::lock_guard<std::mutex> lock(mutex);
                                         idleInHandlers.push_back(idle);
                                     }));
    }
    ASSERT_TRUE(server.waitForRequests(2));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(progressed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return inProgress.size() == 2; }));
    }
    EXPECT_EQ(client->ioExecutors().executorCount(), 2u);

    client.reset();
    EXPECT_EQ(recorder.callsPerId(), (std::map<std::uint64_t, int>{{0, 1}, {1, 1}}));
    for (const Completion& c : recorder.completions()) {
        EXPECT_EQ(c.kind, "cancelled");
    }
    // Two I/O threads and two callback threads, all ended before the destructor returned. A
    // thread that starts after another was joined may get its id again, so the distinct ids
    // only bound the count; the ends are counted per thread.
    EXPECT_LE(watchedThreads.size(), 4u);
    EXPECT_EQ(endedThreads.load(), 4);
    // Each handle was back in the (still living) pool when its handler ran.
    ASSERT_EQ(idleInHandlers.size(), 2u);
    EXPECT_GE(idleInHandlers[0] + idleInHandlers[1], 1u);
}

TEST(AsyncFailure, AHeadCutBeforeItsBlankLineIsAFailure) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Le");
        out.closeConnection();
    });
    // Held until the client has joined its threads, so that the exception is freed on this
    // thread: std::exception_ptr counts its references inside the C++ runtime, which
    // ThreadSanitizer does not see, and a last release on the callback thread would look to it
    // like a race with this thread's use.
    std::exception_ptr failure;
    {
        CurlHttpClient client{ClientConfiguration()};
        AsyncResponse pending =
            client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        try {
            pending.response.get();
            FAIL() << "expected a failure";
        } catch (const curl::CurlRuntimeException& e) {
            failure = std::current_exception();
            EXPECT_EQ(curl::curlCodeOf(e), CURLE_WEIRD_SERVER_REPLY) << e.what();
        }
    }
}

}  // namespace
