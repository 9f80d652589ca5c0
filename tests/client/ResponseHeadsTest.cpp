// Every response head of a transfer reaches the request's head callback as it arrived, on both
// roads, and a callback can stop the transfer at a head; the transaction-report callback also
// learns what a failed transfer did.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/curl/CurlExceptions.hpp>

#include <foundation/httpproxy/FixedProxySelector.hpp>
#include <testsupport/ForwardProxy.hpp>
#include <testsupport/LibcurlBehaviour.hpp>
#include <testsupport/Roads.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testing::HasSubstr;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

using testsupport::Road;

HttpResponse run(Road road, const HttpClient& client, HttpRequest request) {
    return testsupport::runOn(road, client, std::move(request));
}

struct SeenHead {
    ReceivedHead::Kind kind;
    int statusCode;
    std::string bytes;
};

// Keeps what the callback saw; the callback runs on the transfer's thread.
class HeadLog {
public:
    ResponseHeadCallback callback(std::optional<int> stopAt = std::nullopt) {
        return [this, stopAt](const ReceivedHead& head) {
            std::lock_guard<std::mutex> lock(mutex_);
            heads_.push_back({head.kind, head.statusCode, std::string(head.bytes)});
            return stopAt && head.statusCode == *stopAt ? HeadAction::Stop : HeadAction::Continue;
        };
    }
    std::vector<SeenHead> heads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SeenHead> heads_;
};

class ResponseHeads : public ::testing::TestWithParam<Road> {};

TEST_P(ResponseHeads, EveryHeadOfARedirectedTransferByteForByte) {
    // A bare-LF head with a folded field, then the final head with a field spelled without a
    // blank after its colon: the parsed headers are the last head's, the bytes are each head's.
    const std::string moved =
        "HTTP/1.1 301 Moved\nLocation: /next\nX-Folded: one\n  two\nContent-Length: 0\n\n";
    const std::string final = "HTTP/1.1 200 OK\r\nSet-Cookie:x=1\r\nContent-Length: 4\r\n\r\n";
    ScriptedHttpServer server;
    server.queueResponse(moved);
    server.queueResponse(final + "body");
    CurlHttpClient client{ClientConfiguration()};
    HeadLog log;
    HttpRequest request(HttpMethod::GET, server.url("/first"));
    request.setResponseHeadCallback(log.callback());

    HttpResponse response = run(GetParam(), client, std::move(request));

    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getBodyAsString(), "body");
    const auto heads = log.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].kind, ReceivedHead::Kind::Head);
    EXPECT_EQ(heads[0].statusCode, 301);
    // libcurl 8.18.0 and later unfold the folded field before handing the head over.
    const std::string movedAsHandedOver =
        testsupport::libcurlAtLeast(8, 18)
            ? "HTTP/1.1 301 Moved\nLocation: /next\nX-Folded: one two\nContent-Length: 0\n\n"
            : moved;
    EXPECT_EQ(heads[0].bytes, movedAsHandedOver);
    EXPECT_EQ(heads[1].statusCode, 200);
    EXPECT_EQ(heads[1].bytes, final);
}

TEST_P(ResponseHeads, InterimAndChallengeHeadsComeBeforeTheFinalOne) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (!request.headers.has("Authorization")) {
            out.respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"r\""}}, "no");
            return;
        }
        out.sendContinue();
        out.respond(200, "OK", {}, "yes");
    });
    ClientConfiguration configuration;
    configuration.setAuthMethods(AuthMethods::Any);
    CurlHttpClient client{configuration};
    HeadLog log;
    HttpRequest request(HttpMethod::GET, "http://u:p@" + server.authority() + "/");
    request.setResponseHeadCallback(log.callback());

    HttpResponse response = run(GetParam(), client, std::move(request));

    EXPECT_EQ(response.getBodyAsString(), "yes");
    std::vector<int> codes;
    for (const auto& head : log.heads()) {
        codes.push_back(head.statusCode);
    }
    EXPECT_THAT(codes, testing::ElementsAre(401, 100, 200));
    EXPECT_EQ(log.heads()[1].bytes, "HTTP/1.1 100 Continue\r\n\r\n");
}

// Through a tunnel the proxy's answer to CONNECT is a head of the transfer, unless it is
// suppressed; the report counts its bytes either way.
TEST_P(ResponseHeads, TheConnectAnswerComesFirstUnlessSuppressed) {
    ScriptedHttpServer server;
    testsupport::ForwardProxy proxy;
    ClientConfiguration tunnel;
    tunnel.setProxyTunnel(true);
    std::int64_t shownBytes = 0;
    for (const bool suppressed : {false, true}) {
        // A client each, so that each request opens its own tunnel.
        CurlHttpClient client{tunnel};
        client.setProxySelector(std::make_shared<foundation::httpproxy::FixedProxySelector>(
            foundation::httpproxy::Proxy(proxy.host(), proxy.port())));
        HeadLog log;
        HttpRequest request(HttpMethod::GET, server.url("/"));
        request.setResponseHeadCallback(log.callback());
        request.setConnectHeadSuppressed(suppressed);
        const HttpResponse response = run(GetParam(), client, std::move(request));
        const auto heads = log.heads();
        ASSERT_EQ(heads.size(), suppressed ? 1u : 2u) << "suppressed: " << suppressed;
        EXPECT_EQ(heads.back().bytes.substr(0, 15), "HTTP/1.1 200 OK");
        const std::int64_t counted = response.getTransactionReport().getByteCounts().headReceived;
        if (!suppressed) {
            shownBytes = counted;
            EXPECT_EQ(counted,
                      static_cast<std::int64_t>(heads[0].bytes.size() + heads[1].bytes.size()));
        } else {
            EXPECT_EQ(counted, shownBytes) << "still counted";
        }
    }
}

TEST_P(ResponseHeads, TrailersComeAfterTheBody) {
    ScriptedHttpServer server;
    server.queueResponse(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
        "3\r\nabc\r\n0\r\nX-Sum: 42\r\n\r\n");
    CurlHttpClient client{ClientConfiguration()};
    HeadLog log;
    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setResponseHeadCallback(log.callback());

    HttpResponse response = run(GetParam(), client, std::move(request));

    EXPECT_EQ(response.getBodyAsString(), "abc");
    const auto heads = log.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].kind, ReceivedHead::Kind::Trailers);
    EXPECT_EQ(heads[1].statusCode, 0);
    // libcurl 7.88 passes no blank line after trailers, later versions may.
    EXPECT_EQ(heads[1].bytes.substr(0, 11), "X-Sum: 42\r\n");
}

TEST_P(ResponseHeads, StopEndsTheTransferAtTheHeadWithoutWaitingForTheBody) {
    // No length and a connection kept open: the body would never end.
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.send("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\npartial");
        out.stall();
    });
    CurlHttpClient client{ClientConfiguration()};
    HeadLog log;
    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setResponseHeadCallback(log.callback(404));

    EXPECT_THROW(run(GetParam(), client, std::move(request)), HttpRequestCancelledException);
    ASSERT_EQ(log.heads().size(), 1u);
    EXPECT_EQ(log.heads()[0].statusCode, 404);
}

TEST_P(ResponseHeads, ACallbackThatThrowsFailsTheTransferAsAWrite) {
    ScriptedHttpServer server;
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setResponseHeadCallback(
        [](const ReceivedHead&) -> HeadAction { throw std::runtime_error("full"); });
    try {
        run(GetParam(), client, std::move(request));
        FAIL() << "succeeded";
    } catch (const curl::CurlRuntimeException& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("CURLcode=23"));
    }
}

TEST_P(ResponseHeads, TheReportOfAFailedTransferReachesItsCallback) {
    ScriptedHttpServer server([&](const ReceivedRequest& request, Responder& out) {
        out.respond(302, "Found", {{"Location", "/elsewhere"}});
        static_cast<void>(request);
    });
    ClientConfiguration configuration;
    configuration.setMaxRedirects(0);
    CurlHttpClient client{configuration};
    std::optional<TransactionReport> seen;
    HttpRequest request(HttpMethod::POST, server.url("/start"));
    request.setRequestBody(std::string("x"));
    request.setTransactionReportCallback([&](const TransactionReport& report) { seen = report; });

    EXPECT_ANY_THROW(run(GetParam(), client, std::move(request)));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->getLastStatusCode(), 302);
    EXPECT_EQ(seen->getRedirectURL(), server.url("/elsewhere"));
    EXPECT_EQ(seen->getEffectiveMethod(), "POST");
    EXPECT_EQ(seen->getNewConnections(), 1);
    EXPECT_EQ(seen->getLocalAddress(), "127.0.0.1");
    EXPECT_NE(seen->getLocalPort(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ResponseHeads, ::testing::Values(Road::Sync, Road::Async),
                         [](const auto& test) { return PrintToString(test.param); });

}  // namespace
