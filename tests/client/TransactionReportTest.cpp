// The transaction report of a finished request, on both roads (synchronous and asynchronous):
// the HTTP version, timings, byte counts and remote endpoint that libcurl measured, checked
// against what the loopback servers saw on the wire.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>

#include <testsupport/NginxFixture.hpp>
#include <testsupport/NginxSuite.hpp>
#include <testsupport/Roads.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TestPki.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::NginxFixture;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

using testsupport::Road;

HttpResponse run(Road road, const HttpClient& client, HttpRequest request) {
    return testsupport::runOn(road, client, std::move(request));
}

ClientConfiguration trustingTheTestCa() {
    ClientConfiguration configuration;
    configuration.setCertificateFile(
        fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
    return configuration;
}

// On a new connection: each point in time at least the one before; a TLS handshake only over
// TLS.
void expectOrderedTimings(const TransactionReport::Timings& t, bool tls) {
    EXPECT_LE(t.nameLookup.count(), t.connect.count());
    if (tls) {
        EXPECT_GT(t.tlsHandshake.count(), 0);
        EXPECT_LE(t.connect.count(), t.tlsHandshake.count());
        EXPECT_LE(t.tlsHandshake.count(), t.firstByte.count());
    } else {
        EXPECT_EQ(t.tlsHandshake.count(), 0);
        EXPECT_LE(t.connect.count(), t.firstByte.count());
    }
    EXPECT_LE(t.firstByte.count(), t.total.count());
    EXPECT_GT(t.total.count(), 0);
}

class ReportOnTheWire : public ::testing::TestWithParam<Road> {};

TEST_P(ReportOnTheWire, CountsTheBytesTheServerSawAndSent) {
    const std::string body = "0123456789abcdef";
    ScriptedHttpServer server([&](const ReceivedRequest&, Responder& out) {
        out.respond(201, "Created", {{"Content-Type", "text/plain"}}, body);
    });
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest request(HttpMethod::POST, server.url("/upload"));
    request.setRequestBody(std::string("payload"));

    const HttpResponse response = run(GetParam(), client, std::move(request));

    ASSERT_EQ(response.getStatusCode(), 201);
    const TransactionReport& report = response.getTransactionReport();
    EXPECT_EQ(report.getHttpVersion(), HttpVersion::Http1_1);
    EXPECT_EQ(report.getRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(report.getRemotePort(), server.port());
    ASSERT_EQ(server.requestCount(), 1u);
    const ReceivedRequest received = server.requests()[0];
    const std::string head =
        "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n"
        "Content-Length: 16\r\n\r\n";
    const TransactionReport::ByteCounts& bytes = report.getByteCounts();
    EXPECT_EQ(bytes.headSent, static_cast<std::int64_t>(received.rawHead.size()));
    EXPECT_EQ(bytes.bodySent, 7);
    EXPECT_EQ(bytes.headReceived, static_cast<std::int64_t>(head.size()));
    EXPECT_EQ(bytes.bodyReceived, static_cast<std::int64_t>(body.size()));
    expectOrderedTimings(report.getTimings(), false);
}

// The head counts the request line and header fields only, whatever framing the body has and
// whatever this libcurl counts in CURLINFO_REQUEST_SIZE (from 8.7 on, every byte it sent).
TEST_P(ReportOnTheWire, CountsAChunkedUploadsHeadApartFromItsBody) {
    ScriptedHttpServer server;
    server.queueResponse("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest request(HttpMethod::POST, server.url("/upload"),
                        {{"Transfer-Encoding", "chunked"}});
    request.setRequestBody(std::string("payload"));

    const HttpResponse response = run(GetParam(), client, std::move(request));

    ASSERT_EQ(response.getStatusCode(), 201);
    ASSERT_EQ(server.requestCount(), 1u);
    const ReceivedRequest received = server.requests()[0];
    ASSERT_TRUE(received.chunked);
    const TransactionReport::ByteCounts& bytes = response.getTransactionReport().getByteCounts();
    EXPECT_EQ(bytes.headSent, static_cast<std::int64_t>(received.rawHead.size()));
    EXPECT_EQ(bytes.bodySent, 7);
}

TEST_P(ReportOnTheWire, SumsTheHeadsAndBodiesOfAPostRepeatedAfterA307) {
    ScriptedHttpServer server;
    server.queueResponse(
        "HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    server.queueResponse("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest request(HttpMethod::POST, server.url("/upload"));
    request.setRequestBody(std::string("payload"));

    const HttpResponse response = run(GetParam(), client, std::move(request));

    ASSERT_EQ(response.getStatusCode(), 201);
    ASSERT_EQ(server.requestCount(), 2u);
    const auto requests = server.requests();
    const TransactionReport::ByteCounts& bytes = response.getTransactionReport().getByteCounts();
    EXPECT_EQ(bytes.headSent,
              static_cast<std::int64_t>(requests[0].rawHead.size() + requests[1].rawHead.size()));
    EXPECT_EQ(bytes.bodySent, 14);
}

TEST_P(ReportOnTheWire, SumsTheHeadsOfARedirectAndNamesTheFinalVersion) {
    ScriptedHttpServer server;
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string final = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n";
    // Announced closed, so the second request makes a connection of its own (never a doomed
    // attempt on the old one, whose head would count too) and both have every phase: the
    // sums stay in order.
    server.queueResponse(redirect);
    server.queueResponse(final + "ok", ScriptedHttpServer::After::Close);
    CurlHttpClient client{ClientConfiguration()};

    const HttpResponse response =
        run(GetParam(), client, HttpRequest(HttpMethod::GET, server.url("/first")));

    ASSERT_EQ(response.getStatusCode(), 200);
    const TransactionReport& report = response.getTransactionReport();
    EXPECT_EQ(report.getRedirectCount(), 1);
    EXPECT_EQ(report.getHttpVersion(), HttpVersion::Http1_0);
    ASSERT_EQ(server.requestCount(), 2u);
    const auto requests = server.requests();
    const TransactionReport::ByteCounts& bytes = report.getByteCounts();
    EXPECT_EQ(bytes.headSent,
              static_cast<std::int64_t>(requests[0].rawHead.size() + requests[1].rawHead.size()));
    EXPECT_EQ(bytes.headReceived, static_cast<std::int64_t>(redirect.size() + final.size()));
    EXPECT_EQ(bytes.bodyReceived, 2);
    EXPECT_EQ(report.getRemotePort(), server.port());
    expectOrderedTimings(report.getTimings(), false);
}

TEST_P(ReportOnTheWire, ChunkedBodyCountsItsContentNotItsFraming) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(200, "OK", {{"Transfer-Encoding", "chunked"}},
                    testsupport::chunked({"hello ", "world"}));
    });
    CurlHttpClient client{ClientConfiguration()};

    const HttpResponse response =
        run(GetParam(), client, HttpRequest(HttpMethod::GET, server.url("/chunked")));

    ASSERT_EQ(response.getBodyAsString(), "hello world");
    EXPECT_EQ(response.getTransactionReport().getByteCounts().bodyReceived, 11);
}

INSTANTIATE_TEST_SUITE_P(Roads, ReportOnTheWire, ::testing::Values(Road::Sync, Road::Async),
                         [](const auto& test) { return PrintToString(test.param); });

class ReportFromNginx
    : public testsupport::NginxSuite<ReportFromNginx, ::testing::TestWithParam<Road>> {};

TEST_P(ReportFromNginx, Http2OverTls) {
    CurlHttpClient client(trustingTheTestCa());
    const HttpResponse response =
        run(GetParam(), client, HttpRequest(HttpMethod::GET, nginx->httpsUrl("/files/64k.bin")));

    ASSERT_EQ(response.getStatusCode(), 200);
    const TransactionReport& report = response.getTransactionReport();
    EXPECT_EQ(report.getHttpVersion(), HttpVersion::Http2);
    EXPECT_EQ(report.getRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(report.getRemotePort(), nginx->httpsPort());
    EXPECT_EQ(report.getByteCounts().bodyReceived, 64 * 1024);
    EXPECT_GT(report.getByteCounts().headSent, 0);
    EXPECT_GT(report.getByteCounts().headReceived, 0);
    expectOrderedTimings(report.getTimings(), true);
}

TEST_P(ReportFromNginx, Http11InPlainText) {
    CurlHttpClient client{ClientConfiguration()};
    const HttpResponse response =
        run(GetParam(), client, HttpRequest(HttpMethod::GET, nginx->httpUrl("/protocol")));

    ASSERT_EQ(response.getBodyAsString(), "HTTP/1.1 http");
    const TransactionReport& report = response.getTransactionReport();
    EXPECT_EQ(report.getHttpVersion(), HttpVersion::Http1_1);
    EXPECT_EQ(report.getRemotePort(), nginx->httpPort());
    expectOrderedTimings(report.getTimings(), false);
}

// The second request rides the first one's connection: it made no connection and no handshake
// of its own, so those two are zero, and the points in time that it has are in order.
TEST_P(ReportFromNginx, ReusedConnectionHasNoConnectOrHandshakeTime) {
    ClientConfiguration oneHandle = trustingTheTestCa();
    oneHandle.setMaxThreads(1).setMaxRequestsPerThread(1);
    CurlHttpClient client(oneHandle);
    const std::string first =
        run(GetParam(), client, HttpRequest(HttpMethod::GET, nginx->httpsUrl("/connection")))
            .getBodyAsString();
    const HttpResponse second =
        run(GetParam(), client, HttpRequest(HttpMethod::GET, nginx->httpsUrl("/connection")));

    const std::string number = first.substr(0, first.find(' '));
    ASSERT_EQ(second.getBodyAsString(), number + " 2");
    const TransactionReport::Timings& t = second.getTransactionReport().getTimings();
    EXPECT_EQ(t.connect.count(), 0);
    EXPECT_EQ(t.tlsHandshake.count(), 0);
    EXPECT_LE(t.nameLookup.count(), t.firstByte.count());
    EXPECT_LE(t.firstByte.count(), t.total.count());
    EXPECT_EQ(second.getTransactionReport().getRemotePort(), nginx->httpsPort());
}

INSTANTIATE_TEST_SUITE_P(Roads, ReportFromNginx, ::testing::Values(Road::Sync, Road::Async),
                         [](const auto& test) { return PrintToString(test.param); });

}  // namespace
