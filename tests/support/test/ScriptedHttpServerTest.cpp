#include "testsupport/ScriptedHttpServer.hpp"

#include "CurlRequest.hpp"
#include "RawSocket.hpp"

#include <gtest/gtest.h>

#include <future>

namespace testsupport {
namespace {

using smoke::CurlRequest;
using smoke::RawSocket;
using namespace std::chrono_literals;

TEST(ScriptedHttpServer, RecordsAndAnswersExactBytes) {
    const std::string answer =
        "HTTP/1.1 201 Created\r\nX-Reply: one\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc";
    ScriptedHttpServer server([&](const ReceivedRequest&, Responder& out) {
        out.send(answer);
        out.closeConnection();
    });
    const std::string request =
        "POST /upload?x=1 HTTP/1.1\r\nHost: test\r\nX-Custom:  spaced value \r\n"
        "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: "
        "t\r\n\r\n";

    RawSocket client(server.port());
    client.send(request);

    EXPECT_EQ(client.readUntilClosed(), answer);
    EXPECT_TRUE(client.sawClose());
    ASSERT_TRUE(server.waitForRequests(1));
    const ReceivedRequest received = server.requests().at(0);
    EXPECT_EQ(received.raw(), request);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/upload?x=1");
    EXPECT_EQ(received.version, "HTTP/1.1");
    EXPECT_EQ(received.headers.value("x-custom"), "spaced value");
    EXPECT_EQ(received.headers.fields().front().first, "Host");
    EXPECT_TRUE(received.chunked);
    EXPECT_EQ(received.body, "hello world");
    EXPECT_EQ(received.rawBody, "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
    EXPECT_TRUE(server.errors().empty());
}

TEST(ScriptedHttpServer, CountsConnectionsAcrossKeepAliveAndClose) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        Headers headers;
        if (request.target == "/last") {
            headers.add("Connection", "close");
        }
        out.respond(200, "OK", headers, request.target);
    });
    CurlRequest curl;

    for (const char* path : {"/a", "/b", "/last", "/again"}) {
        const auto result = curl.perform(server.url(path));
        ASSERT_EQ(result.code, CURLE_OK) << result.error;
        EXPECT_EQ(result.body, path);
    }

    EXPECT_EQ(server.connectionCount(), 2u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].connectionIndex, 0u);
    EXPECT_EQ(requests[2].indexOnConnection, 2u);
    EXPECT_EQ(requests[3].connectionIndex, 1u);
    EXPECT_EQ(requests[3].indexOnConnection, 0u);
}

TEST(ScriptedHttpServer, CannedResponsesAreUsedInOrderBeforeTheHandler) {
    ScriptedHttpServer server(
        [](const ReceivedRequest&, Responder& out) { out.respond(204, "No Content"); });
    server.queueResponse(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\nContent-Length: 5\n\nfirst");
    server.queueResponse("HTTP/1.1 302 Found\r\nLocation: /target\r\nContent-Length: 0\r\n\r\n");
    CurlRequest curl;

    const auto first = curl.perform(server.url("/1"));
    const auto second = curl.perform(server.url("/2"));
    const auto third = curl.perform(server.url("/3"));

    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "first");
    EXPECT_EQ(second.status, 302);
    EXPECT_NE(second.headers.find("Location: /target"), std::string::npos);
    EXPECT_EQ(third.status, 204);
}

TEST(ScriptedHttpServer, DeferredBodyIsReadAfterAnInterimAnswer) {
    ScriptedHttpServer::Options options;
    options.bodyMode = ScriptedHttpServer::BodyMode::Deferred;
    ScriptedHttpServer server(options, [](const ReceivedRequest& request, Responder& out) {
        EXPECT_FALSE(request.bodyRead);
        out.sendContinue();
        out.respond(200, "OK", {}, "got " + out.readBody());
    });
    CurlRequest curl;
    curl.set(CURLOPT_POSTFIELDS, "payload").header("Expect: 100-continue");

    const auto result = curl.perform(server.url("/deferred"));

    ASSERT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.body, "got payload");
    EXPECT_NE(result.headers.find("100 Continue"), std::string::npos);
    const auto recorded = server.requests().at(0);
    EXPECT_TRUE(recorded.bodyRead);
    EXPECT_EQ(recorded.body, "payload");
}

TEST(ScriptedHttpServer, TrickledBodyArrivesWhole) {
    const std::string body(64, 'x');
    ScriptedHttpServer server([&](const ReceivedRequest&, Responder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n");
        out.trickle(body, 16, 5ms);
    });
    CurlRequest curl;

    const auto result = curl.perform(server.url());

    ASSERT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.body, body);
}

TEST(ScriptedHttpServer, ClosingMidBodyFailsTheTransfer) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        out.closeConnection();
    });
    CurlRequest curl;

    const auto result = curl.perform(server.url());

    EXPECT_EQ(result.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(result.body, "partial");
}

TEST(ScriptedHttpServer, StopReleasesAStalledConnection) {
    auto server = std::make_unique<ScriptedHttpServer>(
        [](const ReceivedRequest&, Responder& out) { out.stall(); });
    RawSocket client(server->port());
    client.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(server->waitForRequests(1));

    auto stopped = std::async(std::launch::async, [&] { server.reset(); });

    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(client.readUntilClosed(), "");
    EXPECT_TRUE(client.sawClose());
}

TEST(ScriptedHttpServer, StallEndsWhenTheClientLeaves) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) { out.stall(); });
    {
        RawSocket client(server.port());
        client.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(server.waitForRequests(1));
    }
    EXPECT_TRUE(server.waitForClosedConnections(1));
}

}  // namespace
}  // namespace testsupport
