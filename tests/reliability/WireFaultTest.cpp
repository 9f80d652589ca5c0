// Broken HTTP/1.1 answers: every one ends the request with a clear failure, and the client's
// only handle is fit for the next request.
#include "FaultSupport.hpp"

#include <testsupport/LibcurlBehaviour.hpp>

#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <string>

namespace reliability {
namespace {

using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

struct WireFault {
    std::string name;
    std::function<void(Responder&)> answer;
    std::string outcome;
    // For answers that are accepted: the body the response must hold.
    std::string body;
};

WireFault fault(std::string name, std::function<void(Responder&)> answer, std::string outcome,
                std::string body = {}) {
    return {std::move(name), std::move(answer), std::move(outcome), std::move(body)};
}

std::string curlCode(CURLcode code) {
    return "curl " + std::to_string(code);
}

void PrintTo(const WireFault& fault, std::ostream* out) {
    *out << fault.name;
}

class WireFaultTest : public ::testing::TestWithParam<WireFault> {};

TEST_P(WireFaultTest, EndsClearlyAndLeavesTheHandleClean) {
    const WireFault& c = GetParam();
    ScriptedHttpServer server(
        withOk([&](const ReceivedRequest&, Responder& out) { c.answer(out); }));
    curl::CurlHttpClient client(oneHandle());

    HttpResponse response;
    const std::string outcome = outcomeOf(
        [&] { response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/fault"))); });

    EXPECT_EQ(outcome, c.outcome);
    if (outcome == "ok") {
        EXPECT_EQ(response.getBodyAsString(), c.body);
    }
    expectCleanHandle(client, server.url("/ok"));
    EXPECT_TRUE(server.errors().empty());
}

const std::string HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";

INSTANTIATE_TEST_SUITE_P(
    Reliability, WireFaultTest,
    ::testing::Values(
        fault(
            "CloseBeforeAnswering", [](Responder& out) { out.closeConnection(); },
            curlCode(CURLE_GOT_NOTHING)),
        fault(
            "ResetBeforeAnswering", [](Responder& out) { out.abortConnection(); },
            curlCode(CURLE_RECV_ERROR)),
        fault(
            "CloseMidStatusLine",
            [](Responder& out) {
                out.send("HTTP/1.1 20");
                out.closeConnection();
            },
            curlCode(CURLE_GOT_NOTHING)),
        fault(
            "CloseMidHead",
            [](Responder& out) {
                out.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Cut: ha");
                out.closeConnection();
            },
            curlCode(CURLE_PARTIAL_FILE)),
        // libcurl 7.88 takes a head cut inside its first header line, with no length known
        // yet, as a complete empty response; the client refuses a head without its blank line.
        fault(
            "CloseInsideFirstHeaderLine",
            [](Responder& out) {
                out.send("HTTP/1.1 200 OK\r\nContent-Le");
                out.closeConnection();
            },
            curlCode(CURLE_WEIRD_SERVER_REPLY)),
        fault(
            "CloseMidContentLengthBody",
            [](Responder& out) {
                out.send(HEAD + "Content-Length: 100\r\n\r\nonly part");
                out.closeConnection();
            },
            curlCode(CURLE_PARTIAL_FILE)),
        fault(
            "CloseInsideChunkedBody",
            [](Responder& out) {
                out.send(HEAD + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\npart");
                out.closeConnection();
            },
            curlCode(CURLE_PARTIAL_FILE)),
        fault(
            "BadChunkSize",
            [](Responder& out) {
                out.send(HEAD + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n");
            },
            curlCode(CURLE_RECV_ERROR)),
        // Bytes beyond the length are no part of the body; libcurl drops the connection.
        fault(
            "ContentLengthShorterThanBody",
            [](Responder& out) { out.send(HEAD + "Content-Length: 4\r\n\r\nfourAND MORE"); }, "ok",
            "four"),
        fault(
            "ContentLengthLongerThanBody",
            [](Responder& out) {
                out.send(HEAD + "Content-Length: 400\r\n\r\nshort");
                out.closeConnection();
            },
            curlCode(CURLE_PARTIAL_FILE)),
        // libcurl refuses a header line of more than CURL_MAX_HTTP_HEADER (100 KiB), and
        // reports it as CURLE_OUT_OF_MEMORY ("Rejected 102411 bytes header").
        fault(
            "HeaderOverLibcurlLimit",
            [](Responder& out) {
                out.send(HEAD + "X-Huge: " + std::string(CURL_MAX_HTTP_HEADER, 'h') +
                         "\r\nContent-Length: 0\r\n\r\n");
            },
            "curl " + std::to_string(testsupport::headerTooLargeCode())),
        fault(
            "Http09Reply",
            [](Responder& out) {
                out.send("just a body, no status line\n");
                out.closeConnection();
            },
            curlCode(CURLE_UNSUPPORTED_PROTOCOL))),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace reliability
