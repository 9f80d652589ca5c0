// The multi-handle I/O loop on its executor, against a scripted loopback server: what each pass
// logs, cancellation before and during a transfer, the outcome of each kind of ending, and
// the thread's life.
#include "curl/async/CurlIO.hpp"
#include "curl/async/Executor.hpp"

#include "AsyncTestSupport.hpp"

#include <foundation/httpclient_core/HttpRequest.hpp>

#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <csignal>

namespace {

using namespace foundation::httpclient_core;
using asynctest::countExactly;
using asynctest::kindOf;
using asynctest::line;
using asynctest::messageOf;
using asynctest::Recorder;
using curl::CurlHandlePool;
using curl::CurlIO;
using curl::Executor;
using curl::Logger;
using testsupport::ReceivedRequest;
using testsupport::RecordingLogService;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Runs requests through a CurlIO role on its executor's thread and compares what the handlers
// receive and what the role logs. The request path picks the server's behaviour in serve, and the
// fixture's add pairs a request with a recording handler and gives it to the role without starting
// the thread. Tests can therefore queue additions and cancellations first and start afterwards,
// which fixes what the first pass finds. Completions come from another thread, so a test waits on
// the recorder or the log before it reads either.
void serve(const ReceivedRequest& request, Responder& out) {
    if (request.target == "/stall") {
        out.stall();
    } else if (request.target == "/trickle") {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
        out.trickle("abcdefgh", 1, std::chrono::milliseconds(20));
    } else if (request.target == "/reset") {
        out.abortConnection();  // before reading the body: the client is still sending
    } else {
        out.respond(200, "OK", {}, "hello");
    }
}

// Members are destroyed in reverse order: the executor goes first, and with it the I/O thread,
// while the pool, recorder, server and log that the thread uses still exist. Keep the executor
// declared last.
class CurlIOTest : public ::testing::Test {
protected:
    CurlIOTest() {
        executor->role().setLogger(Logger(log, true));
        executor->role().setMaxConnections(8);
    }

    void add(std::uint64_t id, const std::string& path) {
        add(id, HttpRequest(HttpMethod::GET, server.url(path)));
    }
    // Only queues the request; the caller has to call start. The handler is tied to the id, which
    // lets completions be matched to requests.
    void add(std::uint64_t id, HttpRequest request) {
        executor->role().addRequest(
            asynctest::makeAsyncRequest(pool, id, std::move(request), recorder.handler(id)));
    }
    // Messages of this role (the executor's own lines left out).
    std::vector<std::string> roleLines() const {
        std::vector<std::string> lines;
        for (const std::string& m : log->messages()) {
            // The first letter is left out so that one search matches both "Executor thread has
            // started." and "Starting new executor thread."
            if (m.find("xecutor thread") == std::string::npos) {
                lines.push_back(m);
            }
        }
        return lines;
    }

    std::shared_ptr<RecordingLogService> log = std::make_shared<RecordingLogService>();
    // Deferred mode lets serve act before the request body has been read, which the /reset path
    // needs.
    ScriptedHttpServer server{
        ScriptedHttpServer::Options{std::nullopt, ScriptedHttpServer::BodyMode::Deferred}, serve};
    Recorder recorder;
    CurlHandlePool pool{1, 8, ClientConfiguration(), Logger()};
    std::unique_ptr<Executor<CurlIO>> executor =
        std::make_unique<Executor<CurlIO>>(Logger(log, true));
};

TEST_F(CurlIOTest, AddedRequestIsTakenUpByTheNextPassAndCompletes) {
    add(5, "/ok");
    executor->start();
    ASSERT_TRUE(recorder.waitFor(1));
    // The handler can report before the thread has finished logging; after the end line the list
    // is complete.
    ASSERT_TRUE(log->waitFor("Executor thread has ended"));

    EXPECT_EQ(roleLines(), (std::vector<std::string>{
                               line("Request #5 scheduled for addition."),
                               line("Added AsyncRequest #5 to curl multi handle."),
                               line("Completing AsyncRequest #5 successfully."),
                           }));
    const auto c = recorder.completions().front();
    EXPECT_EQ(c.kind, "ok");
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(c.body, "hello");
    EXPECT_TRUE(c.hasReport);
    EXPECT_NE(c.thread, std::this_thread::get_id());
}

TEST_F(CurlIOTest, CancellingAnUnknownIdQueuesAndLogsNothing) {
    executor->role().cancelRequest(77);
    EXPECT_TRUE(log->messages().empty());
    add(5, "/ok");
    executor->role().cancelRequest(77);
    executor->start();
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(log->waitFor("Executor thread has ended"));
    EXPECT_FALSE(log->contains("#77"));
    EXPECT_EQ(recorder.completions().front().kind, "ok");
}

TEST_F(CurlIOTest, ATimeOutIsDeliveredAndLoggedWithItsCodeAndLibcurlsText) {
    HttpRequest request(HttpMethod::GET, server.url("/stall"));
    request.setClientConfiguration(
        ClientConfiguration().setTransferTimeout(std::chrono::milliseconds(100)));
    add(3, std::move(request));
    executor->start();
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(log->waitFor("Executor thread has ended"));

    const auto detailOf = [](const std::exception_ptr& failure) -> std::string {
        try {
            std::rethrow_exception(failure);
        } catch (const HttpRequestTimeoutException& e) {
            return e.detail();
        } catch (...) {
            return "not a time-out";
        }
    };
    const std::string expected =
        std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ". . (CURLcode=28)";
    EXPECT_EQ(detailOf(recorder.completions().front().error), expected);
    int logged = 0;
    for (const auto& entry : log->entries()) {
        if (entry.message == line("Completing AsyncRequest #3 with an exception.")) {
            ++logged;
            EXPECT_EQ(entry.level, RecordingLogService::SeverityLevel::LOG_ERROR);
            EXPECT_EQ(detailOf(entry.exception), expected);
        }
    }
    EXPECT_EQ(logged, 1);
}

// The parameter is the number of times the same request is cancelled before the thread starts.
class CancelBeforeThePass : public CurlIOTest, public ::testing::WithParamInterface<int> {};

TEST_P(CancelBeforeThePass, AddsThenCancelsInOnePassAndCompletesOnce) {
    const int cancels = GetParam();
    // The server never answers this path, so the request cannot succeed before the cancellation is
    // handled.
    add(3, "/stall");
    for (int i = 0; i < cancels; ++i) {
        executor->role().cancelRequest(3);
    }
    executor->start();
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(log->waitFor("Executor thread has ended"));

    std::vector<std::string> expected = {line("Request #3 scheduled for addition."),
                                         line("Added AsyncRequest #3 to curl multi handle.")};
    // Each cancel logs its own pair of lines: two cancels give 2 + 2 * 2 = 6 lines, although the
    // handler is still called only once.
    for (int i = 0; i < cancels; ++i) {
        expected.push_back(line("Cancelling AsyncRequest #3"));
        expected.push_back(line("Completing AsyncRequest #3 with an exception."));
    }
    EXPECT_EQ(roleLines(), expected);
    for (const auto& entry : log->entries()) {
        if (entry.message.find("with an exception") != std::string::npos) {
            EXPECT_EQ(entry.level, RecordingLogService::SeverityLevel::LOG_ERROR);
            EXPECT_EQ(kindOf(entry.exception), "cancelled");
        }
    }
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.completions().front().kind, "cancelled");
}

INSTANTIATE_TEST_SUITE_P(CurlIO, CancelBeforeThePass, ::testing::Values(1, 2));

TEST_F(CurlIOTest, CancellingARunningTransferEndsItOnTheIOThread) {
    add(4, "/stall");
    executor->start();
    // Once the server has the request, the transfer is under way, so the cancel meets a running
    // transfer and not a queued addition.
    ASSERT_TRUE(server.waitForRequests(1));
    executor->role().cancelRequest(4);
    ASSERT_TRUE(recorder.waitFor(1));
    const auto c = recorder.completions().front();
    EXPECT_EQ(c.kind, "cancelled");
    EXPECT_FALSE(c.hasReport);
    EXPECT_TRUE(server.waitForClosedConnections(1));
}

struct OutcomeCase {
    std::string name;
    std::string path;  // empty: a port where nothing listens
    // Zero, which the empty braces in the case list give, leaves the request's configuration
    // untouched.
    std::chrono::milliseconds transferTimeout;
    bool abortInProgress;
    std::string kind;
};

class Outcomes : public CurlIOTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, EndOfTheTransferDecidesWhatTheHandlerGets) {
    const OutcomeCase& c = GetParam();
    testsupport::UnusedPort refusing;
    HttpRequest request(HttpMethod::GET, c.path.empty() ? refusing.url() : server.url(c.path));
    if (c.transferTimeout.count() > 0) {
        request.setClientConfiguration(ClientConfiguration().setTransferTimeout(c.transferTimeout));
    }
    if (c.abortInProgress) {
        // The first progress report already aborts the transfer; the handler then gets a
        // cancellation, not a curl error.
        request.setProgressCallback([](const TransferProgress&) { return ProgressAction::Abort; });
    }
    add(1, std::move(request));
    executor->start();
    ASSERT_TRUE(recorder.waitFor(1));

    const auto completion = recorder.completions().front();
    EXPECT_EQ(completion.kind, c.kind);
    EXPECT_FALSE(completion.hasReport);
    if (c.path.empty()) {
        // The wording comes from the linked libcurl because it can differ between versions;
        // CURLE_COULDNT_CONNECT has the value 7.
        EXPECT_EQ(messageOf(completion.error),
                  std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ". . (CURLcode=7)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    CurlIO, Outcomes,
    ::testing::Values(OutcomeCase{"TimedOut", "/stall", std::chrono::milliseconds(200), false,
                                  "timeout"},
                      OutcomeCase{"AbortedByProgressCallback", "/trickle", {}, true, "cancelled"},
                      OutcomeCase{"Refused", "", {}, false, "curl"}),
    [](const auto& test) { return test.param.name; });

TEST_F(CurlIOTest, ThreadEndsAfterTheLastTransferAndANewRequestStartsANewOne) {
    add(1, "/ok");
    executor->start();
    ASSERT_TRUE(recorder.waitFor(1));
    // Starting again before this line could find the old thread still running, and no second one
    // would be needed.
    ASSERT_TRUE(log->waitFor("Executor thread has ended"));
    EXPECT_FALSE(executor->isRunning());

    add(2, "/ok");
    executor->start();
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(countExactly(*log, line("Starting new executor thread.")), 2u);
    EXPECT_EQ(recorder.completions().back().kind, "ok");
}

TEST_F(CurlIOTest, StopCancelsEveryActiveRequestInAscendingIdOrder) {
    // Added out of order, so that ascending cancellation cannot come from the order of arrival.
    for (std::uint64_t id : {3u, 1u, 2u}) {
        add(id, "/stall");
    }
    executor->start();
    ASSERT_TRUE(server.waitForRequests(3));
    // Destruction stops the role and waits for its thread, so everything below is read without
    // further waiting.
    executor.reset();

    const auto completions = recorder.completions();
    ASSERT_EQ(completions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(completions[i].id, i + 1);
        EXPECT_EQ(completions[i].kind, "cancelled");
    }
    const auto lines = log->messages();
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), line(text)) - lines.begin();
    };
    EXPECT_LT(at("Cancelling AsyncRequest #1"), at("Cancelling AsyncRequest #2"));
    EXPECT_LT(at("Cancelling AsyncRequest #2"), at("Cancelling AsyncRequest #3"));
    EXPECT_EQ(lines.back(), line("Executor thread has ended"));
    // Each handle the pool created has been given back, including those of cancelled transfers.
    EXPECT_EQ(pool.idleCount(), pool.createdCount());
}

TEST_F(CurlIOTest, IOThreadIgnoresBrokenPipesSoAResetDuringAnUploadOnlyFailsTheRequest) {
    std::atomic<bool> sigpipeBlocked{false};
    HttpRequest request(HttpMethod::PUT, server.url("/reset"));
    // Eight MiB, large enough that the client is still sending when the server resets the
    // connection.
    request.setRequestBody(std::string(8 * 1024 * 1024, 'x'));
    request.setProgressCallback([&sigpipeBlocked](const TransferProgress&) {
        sigset_t current;
        sigemptyset(&current);
        // With a null new set the mask is only read, not changed. The callback runs on the I/O
        // thread, so it reads that thread's mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &current);
        sigpipeBlocked = sigismember(&current, SIGPIPE) == 1;
        return ProgressAction::Continue;
    });
    add(1, std::move(request));
    executor->start();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_TRUE(sigpipeBlocked.load());
    EXPECT_EQ(recorder.completions().front().kind, "curl");
}

}  // namespace
