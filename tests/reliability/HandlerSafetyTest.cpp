// What handlers and the owner may do to a client on its own threads: chain requests while it
// is destroyed, drop its last reference, wait for a synchronous request with every handle
// leased, throw; and transfers on a multi handle that fails.
#include "AsyncLedger.hpp"
#include "FaultSupport.hpp"

#include "curl/client/Reaper.hpp"

#include <testsupport/Gate.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <streambuf>

namespace reliability {
namespace {

using testsupport::Gate;
using testsupport::ReceivedRequest;
using testsupport::RecordingLogService;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

constexpr auto BOUND = std::chrono::seconds(20);

std::string line(const std::string& message) {
    return "Http Client -- " + message;
}

// Counts events and lets a test wait for a number of them.
class Counter {
public:
    void add() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, BOUND, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

ClientConfiguration pool(std::uint64_t threads, std::uint64_t perThread) {
    ClientConfiguration configuration;
    configuration.setMaxThreads(threads).setMaxRequestsPerThread(perThread);
    return configuration;
}

void serveBasics(const ReceivedRequest& request, Responder& out) {
    if (request.target == "/stall") {
        out.stall();
    } else if (request.target == "/broken") {
        out.abortConnection();
    } else if (request.target == "/close") {
        out.respond(200, "OK", {}, "fine");
        out.closeConnection();
    } else {
        out.respond(200, "OK", {}, "fine");
    }
}

// Handlers that page on success and retry on failure keep making requests while the owner
// destroys the client. Each request the client accepted has its handler run exactly once
// before the destructor returns; the ones made after the destruction began are refused with
// an exception to their caller, the handler.
TEST(HandlerSafety, ClientDestroyedWhileHandlersChainRequestsRefusesNewOnesCleanly) {
    ScriptedHttpServer server(serveBasics);
    std::atomic<int> accepted{0};
    std::atomic<int> called{0};
    std::atomic<int> refused{0};
    Counter progress;
    {
        // Before the client: its destructor still runs handlers that chain.
        std::function<void(int)> chain;
        curl::CurlHttpClient client(pool(4, 16));
        chain = [&](int link) {
            const char* path = link % 3 == 0 ? "/broken" : "/page";
            try {
                client.makeAsyncRequest(
                    HttpRequest(HttpMethod::GET, server.url(path)),
                    CompletionHandler([&, link](HttpRequest, HttpResponse, std::exception_ptr) {
                        ++called;
                        progress.add();
                        chain(link + 1);  // the next page, or the retry
                    }));
                ++accepted;
            } catch (const HttpRequestFailedException&) {
                ++refused;
            }
        };
        for (int i = 0; i < 64; ++i) {
            chain(i);
        }
        ASSERT_TRUE(progress.waitFor(500));
    }
    EXPECT_EQ(called.load(), accepted.load());
    EXPECT_GT(refused.load(), 0);
}

// Holds one shared reference to a client until a thread of the client lets it go.
struct LastReference {
    std::mutex mutex;
    std::shared_ptr<curl::CurlHttpClient> client;
    std::atomic<bool> armed{false};

    void dropIfArmed() {
        if (!armed.load()) {
            return;
        }
        std::shared_ptr<curl::CurlHttpClient> last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last.swap(client);
        }
        last.reset();  // the client's destructor runs here, on the client's own thread
    }
};

enum class DroppedIn { Handler, ProgressCallback };

class LastReferenceOnOwnThread : public ::testing::TestWithParam<DroppedIn> {};

// The destructor cannot join the thread it runs on: the client must still go completely, with
// every handler run once and every thread of it ended.
TEST_P(LastReferenceOnOwnThread, StillTearsTheClientDownCompletely) {
    const std::size_t threadsBefore = baselineThreadCount();
    ScriptedHttpServer server(serveBasics);
    auto holder = std::make_shared<LastReference>();
    holder->client = std::make_shared<curl::CurlHttpClient>(pool(2, 1));
    curl::CurlHttpClient& client = *holder->client;
    AsyncLedger ledger(2);
    const bool inHandler = GetParam() == DroppedIn::Handler;

    // Left running until the teardown cancels it (id 0, on executor 0).
    HttpRequest stalled(HttpMethod::GET, server.url("/stall"));
    if (!inHandler) {
        stalled.setProgressCallback([holder](const TransferProgress&) {
            holder->dropIfArmed();  // on the I/O thread
            return ProgressAction::Continue;
        });
    }
    client.makeAsyncRequest(std::move(stalled), ledger.handler(0));
    ASSERT_TRUE(server.waitForRequests(1));
    // The second request's handler drops the client once armed; the first's progress callback
    // is armed only after the second request is made, since it runs at any moment.
    holder->armed = inHandler;
    // Id 1, on executor 1: answered at once, or left running too.
    CompletionHandler second = ledger.handler(1);
    client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url(inHandler ? "/ok" : "/stall")),
                            CompletionHandler([holder, inHandler, second = std::move(second)](
                                                  HttpRequest request, HttpResponse response,
                                                  std::exception_ptr error) mutable {
                                second(std::move(request), std::move(response), error);
                                if (inHandler) {
                                    holder->dropIfArmed();  // on the callback thread
                                }
                            }));
    holder->armed = true;

    ASSERT_TRUE(ledger.waitForAll(BOUND)) << ledger.done() << " of 2 handlers called";
    curl::Reaper::drain();
    EXPECT_EQ(holder->client, nullptr);
    const auto entries = ledger.entries();
    EXPECT_EQ(entries[0].calls, 1);
    EXPECT_EQ(entries[0].kind, "cancelled");
    EXPECT_EQ(entries[1].calls, 1);
    EXPECT_EQ(entries[1].kind, inHandler ? "ok" : "cancelled");
    server.stop();
    EXPECT_EQ(threadCount(), threadsBefore) << "a thread of the client is left";
}

INSTANTIATE_TEST_SUITE_P(HandlerSafety, LastReferenceOnOwnThread,
                         ::testing::Values(DroppedIn::Handler, DroppedIn::ProgressCallback),
                         [](const auto& test) {
                             return test.param == DroppedIn::Handler ? "Handler"
                                                                     : "ProgressCallback";
                         });

// A handler that waits for a synchronous request while every handle is leased by transfers of
// its own executor: the handles come back as those transfers end, not behind this handler.
class SyncRequestFromAHandler : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(SyncRequestFromAHandler, CompletesWhileEveryHandleIsLeased) {
    const std::uint64_t handles = GetParam();
    Gate first;
    Gate rest;
    ScriptedHttpServer server([&](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/first") {
            first.pass();
        } else if (request.target == "/rest") {
            rest.pass();
        }
        out.respond(200, "OK", {}, "fine");
    });
    curl::CurlHttpClient client(pool(1, handles));
    std::promise<int> syncStatus;
    AsyncLedger ledger(handles + 1);
    CompletionHandler firstHandler = ledger.handler(0);
    client.makeAsyncRequest(
        HttpRequest(HttpMethod::GET, server.url("/first")),
        CompletionHandler([&](HttpRequest request, HttpResponse response, std::exception_ptr e) {
            // The queued request has taken this handle: every handle is leased now.
            rest.open();
            try {
                syncStatus.set_value(
                    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/sync")))
                        .getStatusCode());
            } catch (...) {
                syncStatus.set_exception(std::current_exception());
            }
            firstHandler(std::move(request), std::move(response), e);
        }));
    for (std::uint64_t id = 1; id <= handles; ++id) {
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/rest")),
                                ledger.handler(id));
    }
    ASSERT_TRUE(server.waitForRequests(handles));
    ASSERT_EQ(client.handlePool().pendingCount(), 1u);
    first.open();
    auto status = syncStatus.get_future();
    ASSERT_EQ(status.wait_for(BOUND), std::future_status::ready)
        << "the synchronous request waits for a handle that only its own thread gives back";
    EXPECT_EQ(status.get(), 200);
    ASSERT_TRUE(ledger.waitForAll(BOUND));
    for (const auto& entry : ledger.entries()) {
        EXPECT_EQ(entry.kind, "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(HandlerSafety, SyncRequestFromAHandler, ::testing::Values(1u, 4u),
                         [](const auto& test) { return "OneBy" + std::to_string(test.param); });

// A stream buffer that cannot be flushed.
class UnflushableBuffer : public std::stringbuf {
protected:
    int sync() override { return -1; }
};

class UnflushableStream : public std::iostream {
public:
    UnflushableStream() : std::iostream(&buffer_) { exceptions(std::ios::badbit); }

private:
    UnflushableBuffer buffer_;
};

enum class Fault { HandlerThrows, FlushThrows };

class FaultyCompletion : public ::testing::TestWithParam<Fault> {};

// A completion queued behind a handler that throws (or behind a response whose flush throws)
// still runs at once, on the same callback thread; nothing else has to come along.
TEST_P(FaultyCompletion, LeavesNoCompletionStrandedBehindIt) {
    ScriptedHttpServer server(serveBasics);
    auto log = std::make_shared<RecordingLogService>();
    class VerboseClient : public curl::CurlHttpClient {
    public:
        VerboseClient(std::shared_ptr<RecordingLogService> log)
            : CurlHttpClient(nullptr, nullptr, std::move(log), pool(1, 4)) {}
    };
    ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "", 1);
    VerboseClient client(log);
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    AsyncLedger ledger(2);
    CompletionHandler firstHandler = ledger.handler(0);
    const bool handlerThrows = GetParam() == Fault::HandlerThrows;
    HttpResponse firstResponse =
        handlerThrows ? HttpResponse() : HttpResponse(std::make_unique<UnflushableStream>());
    client.makeAsyncRequest(
        HttpRequest(HttpMethod::GET, server.url("/first")), std::move(firstResponse),
        CompletionHandler([&](HttpRequest request, HttpResponse response, std::exception_ptr e) {
            const RequestId behind = client.makeAsyncRequest(
                HttpRequest(HttpMethod::GET, server.url("/behind")), ledger.handler(1));
            // Its completion is queued once its executor has logged it and let go of its
            // lock, which the cancellation (of a request already over) takes.
            log->waitFor(
                line("Completing AsyncRequest #" + std::to_string(behind) + " successfully."));
            client.cancelAsyncRequest(behind);
            firstHandler(std::move(request), std::move(response), e);
            if (handlerThrows) {
                throw std::runtime_error("handler failure");
            }
        }));
    ASSERT_TRUE(ledger.waitForAll(BOUND)) << "a completion is stranded";
    const auto entries = ledger.entries();
    EXPECT_EQ(entries[1].kind, "ok");
    if (handlerThrows) {
        EXPECT_EQ(entries[0].kind, "ok");
        const std::string logged =
            line("Exception thrown by completion handler of AsyncRequest #0.");
        ASSERT_TRUE(log->waitFor(logged));
        for (const auto& entry : log->entries()) {
            if (entry.message == logged) {
                EXPECT_EQ(entry.level, cppmicroservices::logservice::SeverityLevel::LOG_ERROR);
                EXPECT_EQ(entry.exceptionMessage(), "handler failure");
            }
        }
    } else {
        // The handler learns that the flush failed.
        EXPECT_EQ(entries[0].kind, "other") << entries[0].outcome;
    }
}

INSTANTIATE_TEST_SUITE_P(HandlerSafety, FaultyCompletion,
                         ::testing::Values(Fault::HandlerThrows, Fault::FlushThrows),
                         [](const auto& test) {
                             return test.param == Fault::HandlerThrows ? "HandlerThrows"
                                                                       : "FlushThrows";
                         });

// Waiting requests are cancelled on the thread that cancels them, the destructor's too: one
// whose handler throws neither costs the ones behind it their call nor ends the process.
TEST(HandlerSafety, ThrowingHandlersOfWaitingRequestsCostTheOthersNothing) {
    ScriptedHttpServer server(serveBasics);
    AsyncLedger ledger(4);
    auto throwing = [&](std::uint64_t id) {
        return CompletionHandler(
            [&, record = ledger.handler(id)](HttpRequest request, HttpResponse response,
                                             std::exception_ptr error) mutable {
                record(std::move(request), std::move(response), error);
                throw std::runtime_error("handler failure");
            });
    };
    {
        curl::CurlHttpClient client(pool(1, 1));
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/stall")), throwing(0));
        ASSERT_TRUE(server.waitForRequests(1));
        for (std::uint64_t id = 1; id < 4; ++id) {
            client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/ok")), throwing(id));
        }
        client.cancelAsyncRequest(1);  // logged, not thrown at the canceller
        ASSERT_EQ(client.handlePool().pendingCount(), 2u);
    }
    for (const auto& entry : ledger.entries()) {
        EXPECT_EQ(entry.calls, 1);
        EXPECT_EQ(entry.kind, "cancelled");
    }
}

// Restores the descriptor limit however the test ends.
class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~LoweredDescriptorLimit() { restore(); }
    void restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// With fewer descriptors allowed than the multi handle polls, the poll fails: every transfer
// on that handle is completed with the failure at once, without another request coming.
TEST(HandlerSafety, MultiHandleFailureCompletesEveryRunningTransferAtOnce) {
    ScriptedHttpServer server(serveBasics);
    curl::CurlHttpClient client(pool(1, 4));
    // While the limit is low nothing of the test may need a descriptor (the sanitizers' checks
    // can), so the callback thread is kept busy by a handler that waits until it is restored.
    std::promise<void> plugged;
    std::promise<void> restored;
    std::shared_future<void> restoredSeen = restored.get_future().share();
    client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/close")),
                            CompletionHandler([&](HttpRequest, HttpResponse, std::exception_ptr) {
                                plugged.set_value();
                                restoredSeen.wait_for(BOUND);
                            }));
    ASSERT_EQ(plugged.get_future().wait_for(BOUND), std::future_status::ready);

    AsyncLedger ledger(3);
    std::mutex mutex;
    std::vector<std::string> messages;
    for (std::uint64_t id = 0; id < 3; ++id) {
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/stall")),
                                CompletionHandler([&, record = ledger.handler(id)](
                                                      HttpRequest request, HttpResponse response,
                                                      std::exception_ptr error) mutable {
                                    {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        try {
                                            std::rethrow_exception(error);
                                        } catch (const std::exception& e) {
                                            messages.push_back(e.what());
                                        } catch (...) {
                                            messages.push_back("?");
                                        }
                                    }
                                    record(std::move(request), std::move(response), error);
                                }));
    }
    ASSERT_TRUE(server.waitForRequests(4));
    // The undefined-behaviour checker needs a descriptor to check an object's dynamic type the
    // first time it sees that type. Those of the low-limit moment are seen here first: the
    // failure that the I/O thread builds, and the end of a server connection's thread.
    EXPECT_NE(std::make_exception_ptr(curl::CurlRuntimeException(CURLM_UNRECOVERABLE_POLL)),
              nullptr);
    ASSERT_TRUE(server.waitForClosedConnections(1));
    const std::size_t closedBefore = server.closedConnectionCount();
    bool dropped = false;
    {
        // Three connections and the wake-up descriptor are polled: two are too few. The
        // transfers leave the failed multi handle, which closes their connections.
        LoweredDescriptorLimit limit(2);
        dropped = server.waitForClosedConnections(closedBefore + 3, BOUND);
        limit.restore();
    }
    restored.set_value();
    ASSERT_TRUE(dropped) << "the poll did not fail";
    ASSERT_TRUE(ledger.waitForAll(BOUND)) << ledger.done() << " of 3 handlers called";
    for (const auto& entry : ledger.entries()) {
        EXPECT_EQ(entry.calls, 1);
        EXPECT_EQ(entry.kind, "curl") << entry.outcome;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& message : messages) {
            EXPECT_NE(message.find("CURLMcode="), std::string::npos) << message;
        }
    }
    // The client goes on working with its new multi handle.
    EXPECT_EQ(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/ok")))
                  .response.get()
                  .getStatusCode(),
              200);
}

}  // namespace
}  // namespace reliability
