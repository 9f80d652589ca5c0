// Handlers on the I/O thread (HandlerThread::IOThread), chosen by the client's configuration or
// a request's own: where they run, what a handler may do there, and the synchronous request
// that cannot wait there for a handle.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/Gate.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::Gate;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

ClientConfiguration handlersOn(HandlerThread thread) {
    return ClientConfiguration().setHandlerThread(thread);
}

struct Threads {
    std::thread::id transfer;  // where libcurl's callbacks of the request ran
    std::thread::id handler;
};

// One request whose progress callback notes the thread that drives its transfer.
Threads runOne(const HttpClient& client, const std::string& url,
               std::optional<ClientConfiguration> own) {
    auto transfer = std::make_shared<std::atomic<std::thread::id>>();
    HttpRequest request(HttpMethod::GET, url);
    request.setProgressCallback([transfer](const TransferProgress&) {
        transfer->store(std::this_thread::get_id());
        return ProgressAction::Continue;
    });
    if (own) {
        request.setClientConfiguration(*own);
    }
    std::promise<std::thread::id> handler;
    std::future<std::thread::id> ran = handler.get_future();
    client.makeAsyncRequest(std::move(request), [&handler](HttpRequest, HttpResponse response,
                                                           std::exception_ptr error) {
        EXPECT_FALSE(error);
        EXPECT_EQ(response.getStatusCode(), 200);
        handler.set_value(std::this_thread::get_id());
    });
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return Threads{transfer->load(), ran.get()};
}

struct WhereCase {
    const char* name;
    HandlerThread client;
    std::optional<HandlerThread> request;  // a request configuration of its own, with this
    bool onIOThread;
};

class HandlerThreadWhere : public ::testing::TestWithParam<WhereCase> {};

TEST_P(HandlerThreadWhere, HandlerRunsOnTheChosenThread) {
    const WhereCase& c = GetParam();
    ScriptedHttpServer server;
    CurlHttpClient client(handlersOn(c.client));
    std::optional<ClientConfiguration> own;
    if (c.request) {
        own = handlersOn(*c.request);
    }
    const Threads threads = runOne(client, server.url("/"), own);
    EXPECT_NE(threads.handler, std::this_thread::get_id());
    EXPECT_EQ(threads.handler == threads.transfer, c.onIOThread);
    EXPECT_EQ(client.getClientConfiguration().handlerThread(), c.client);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandlerThreadWhere,
    ::testing::Values(
        WhereCase{"DefaultIsTheCallbackThread", HandlerThread::CallbackThread, std::nullopt, false},
        WhereCase{"ClientChoosesTheIOThread", HandlerThread::IOThread, std::nullopt, true},
        WhereCase{"RequestChoosesTheIOThread", HandlerThread::CallbackThread,
                  HandlerThread::IOThread, true},
        // A request's own configuration replaces the client's as a whole.
        WhereCase{"RequestConfigurationWithoutItUsesTheCallbackThread", HandlerThread::IOThread,
                  HandlerThread::CallbackThread, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A client changed to the mode later runs the handlers of later requests there.
TEST(HandlerThread, SetClientConfigurationChangesItForLaterRequests) {
    ScriptedHttpServer server;
    CurlHttpClient client{ClientConfiguration()};
    Threads before = runOne(client, server.url("/"), std::nullopt);
    EXPECT_NE(before.handler, before.transfer);
    client.setClientConfiguration(handlersOn(HandlerThread::IOThread));
    Threads after = runOne(client, server.url("/"), std::nullopt);
    EXPECT_EQ(after.handler, after.transfer);
}

// Each handler starts the next request on its own thread: the chain runs to its end without a
// second thread, and the I/O thread takes the new request up in its next pass.
TEST(HandlerThread, HandlersOnTheIOThreadChainRequests) {
    ScriptedHttpServer server;
    CurlHttpClient client(handlersOn(HandlerThread::IOThread));
    constexpr int total = 50;
    std::atomic<int> done{0};
    std::atomic<bool> oneThread{true};
    std::atomic<std::thread::id> first{};
    std::promise<void> finished;
    std::function<void()> next = [&] {
        client.makeAsyncRequest(
            HttpRequest(HttpMethod::GET, server.url("/")),
            [&](HttpRequest, HttpResponse response, std::exception_ptr error) {
                EXPECT_FALSE(error);
                EXPECT_EQ(response.getStatusCode(), 200);
                std::thread::id none{};
                if (!first.compare_exchange_strong(none, std::this_thread::get_id()) &&
                    first.load() != std::this_thread::get_id()) {
                    oneThread = false;
                }
                if (++done == total) {
                    finished.set_value();
                } else {
                    next();
                }
            });
    };
    next();
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(oneThread);
    EXPECT_EQ(server.connectionCount(), 1u);
}

// A synchronous request from a handler on the I/O thread runs there when a handle is free, and
// fails at once when every handle is taken (here by a transfer that thread drives), where
// waiting would never end.
TEST(HandlerThread, SynchronousRequestFromTheIOThreadFailsRatherThanWaitForAHandle) {
    Gate held;
    ScriptedHttpServer server([&held](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/held") {
            held.pass();
        }
        out.respond(200, "OK", {}, request.target);
    });
    CurlHttpClient client(
        handlersOn(HandlerThread::IOThread).setMaxThreads(1).setMaxRequestsPerThread(2));
    AsyncResponse stalled =
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/held")));
    std::promise<std::string> freeHandle;
    std::promise<std::string> noHandle;
    std::promise<void> asked;
    client.makeAsyncRequest(
        HttpRequest(HttpMethod::GET, server.url("/first")),
        [&](HttpRequest, HttpResponse, std::exception_ptr error) {
            EXPECT_FALSE(error);
            // Its own handle came back before this handler: a synchronous request gets it.
            freeHandle.set_value(
                client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/sync")))
                    .getBodyAsString());
            // The next request takes that handle; "/held" has the other.
            client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/queued")),
                                    [](HttpRequest, HttpResponse, std::exception_ptr) {});
            try {
                client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/waits")));
                noHandle.set_value("no failure");
            } catch (const HttpRequestFailedException& e) {
                noHandle.set_value(e.what());
            }
            asked.set_value();
        });
    auto freeResult = freeHandle.get_future();
    auto noResult = noHandle.get_future();
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(freeResult.get(), "/sync");
    EXPECT_NE(noResult.get().find("cannot wait"), std::string::npos);
    held.open();
    EXPECT_EQ(stalled.response.get().getStatusCode(), 200);
}

// A handler on the I/O thread may let go of the last reference to its client: the teardown
// moves to another thread, and every handler still runs once.
TEST(HandlerThread, ClientReleasedInAHandlerOnTheIOThreadTearsDown) {
    ScriptedHttpServer server;
    auto client = std::make_shared<CurlHttpClient>(handlersOn(HandlerThread::IOThread));
    std::promise<void> released;
    std::weak_ptr<CurlHttpClient> watch = client;
    std::shared_ptr<CurlHttpClient> held = client;
    client->makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")),
                             [&held, &released](HttpRequest, HttpResponse, std::exception_ptr) {
                                 held.reset();
                                 released.set_value();
                             });
    client.reset();
    ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The destructor ran in the handler and returned at once.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
