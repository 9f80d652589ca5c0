// Synchronous requests against a scripted loopback server: what goes out on the wire and what
// comes back into the response.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/common/CurlErrors.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testing::HasSubstr;
using testing::Not;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

ClientConfiguration quickConfiguration() {
    ClientConfiguration configuration;
    configuration.setConnectTimeout(std::chrono::seconds(10));
    return configuration;
}

ScriptedHttpServer::Handler echoTarget() {
    return [](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {{"Content-Type", "text/plain"}},
                    request.method + " " + request.target);
    };
}

struct MethodCase {
    HttpMethod method;
    bool withBody;
    std::string requestLineStart;
};

class Methods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(Methods, RequestLineReadsAsTheMethodTable) {
    const MethodCase& c = GetParam();
    ScriptedHttpServer server(echoTarget());
    CurlHttpClient client(quickConfiguration());

    HttpRequest request(c.method, server.url("/m"));
    if (c.withBody) {
        request.setRequestBody(std::string("payload"));
    }
    HttpResponse response = client.makeRequest(std::move(request));

    EXPECT_EQ(response.getStatusCode(), 200);
    ASSERT_EQ(server.requestCount(), 1u);
    const ReceivedRequest received = server.requests().front();
    EXPECT_EQ(received.rawHead.substr(0, c.requestLineStart.size()), c.requestLineStart);
    EXPECT_EQ(received.body, c.withBody ? "payload" : "");
    if (c.method == HttpMethod::HEAD) {
        EXPECT_EQ(response.getBodyAsString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    SyncRequest, Methods,
    ::testing::Values(MethodCase{HttpMethod::GET, false, "GET /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::GET, true, "GET /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::POST, false, "POST /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::POST, true, "POST /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::DELETE, false, "DELETE /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::DELETE, true, "DELETE /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::PUT, false, "PUT /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::PUT, true, "PUT /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::HEAD, false, "HEAD /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::PATCH, false, "PATCH /m HTTP/1.1\r\n"},
                      MethodCase{HttpMethod::PATCH, true, "PATCH /m HTTP/1.1\r\n"}),
    [](const auto& test) {
        std::ostringstream name;
        name << test.param.method << (test.param.withBody ? "WithBody" : "");
        return name.str();
    });

TEST(SyncRequest, SendsNoFramingOrExpectHeaderTheRequestDidNotName) {
    ScriptedHttpServer server(echoTarget());
    CurlHttpClient client(quickConfiguration());

    client.makeRequest(HttpRequest(HttpMethod::POST, server.url("/")));
    HttpRequest put(HttpMethod::PUT, server.url("/"));
    put.setRequestBody(std::string(2 * 1024 * 1024, 'x'));  // large enough for libcurl's Expect
    client.makeRequest(std::move(put));

    ASSERT_EQ(server.requestCount(), 2u);
    for (const ReceivedRequest& received : server.requests()) {
        EXPECT_FALSE(received.headers.has("Expect")) << received.rawHead;
        EXPECT_FALSE(received.headers.has("Content-Type")) << received.rawHead;
        EXPECT_FALSE(received.headers.has("Transfer-Encoding")) << received.rawHead;
    }
    EXPECT_FALSE(server.requests()[0].headers.has("Content-Length"));
    EXPECT_EQ(server.requests()[1].headers.value("Content-Length"), "2097152");
}

TEST(SyncRequest, SendsTheRequestsOwnExpectHeaderInAnyLetterCase) {
    ScriptedHttpServer server(echoTarget(),
                              {std::nullopt, ScriptedHttpServer::BodyMode::ContinueThenRead});
    CurlHttpClient client(quickConfiguration());

    HttpRequest request(HttpMethod::PUT, server.url("/"), {{"eXpEcT", "100-continue"}});
    request.setRequestBody(std::string("abc"));
    EXPECT_EQ(client.makeRequest(std::move(request)).getStatusCode(), 200);

    const ReceivedRequest received = server.requests().at(0);
    EXPECT_THAT(received.rawHead, HasSubstr("eXpEcT: 100-continue\r\n"));
    EXPECT_THAT(received.rawHead, Not(HasSubstr("Expect:")));
    EXPECT_EQ(received.body, "abc");
}

struct FramingCase {
    const char* name;
    HttpHeaders headers;
    bool chunkedOnWire;
};

class BodyFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(BodyFraming, StreamsTheBodyAsTheHeadersFrameIt) {
    const FramingCase& c = GetParam();
    ScriptedHttpServer server(echoTarget());
    CurlHttpClient client(quickConfiguration());
    const std::string body(100'000, 'b');

    for (HttpMethod method : {HttpMethod::POST, HttpMethod::PUT}) {
        HttpRequest request(method, server.url("/upload"), c.headers);
        request.setRequestBody(std::make_unique<std::istringstream>(body));
        EXPECT_EQ(client.makeRequest(std::move(request)).getStatusCode(), 200);
    }

    ASSERT_EQ(server.requestCount(), 2u);
    for (const ReceivedRequest& received : server.requests()) {
        EXPECT_EQ(received.body, body);
        EXPECT_EQ(received.chunked, c.chunkedOnWire) << received.rawHead;
    }
    // Both requests went over one connection: no body byte was taken for a request head.
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_TRUE(server.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    SyncRequest, BodyFraming,
    ::testing::Values(FramingCase{"ContentLength", {{"Content-Length", "100000"}}, false},
                      FramingCase{"Chunked", {{"Transfer-Encoding", "chunked"}}, true},
                      FramingCase{"Unframed", {}, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SyncRequest, RedirectsFollowLibcurlsMethodRules) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/303") {
            out.respond(303, "See Other", {{"Location", "/done"}});
        } else if (request.target == "/307") {
            out.respond(307, "Temporary Redirect", {{"Location", "/done"}});
        } else if (request.target == "/308") {
            out.respond(308, "Permanent Redirect", {{"Location", "/done"}});
        } else {
            out.respond(200, "OK", {}, request.method + ":" + request.body);
        }
    });
    CurlHttpClient client(quickConfiguration());

    auto post = [&](const std::string& path) {
        HttpRequest request(HttpMethod::POST, server.url(path), {{"Content-Length", "4"}});
        request.setRequestBody(std::make_unique<std::istringstream>("data"));
        return client.makeRequest(std::move(request)).getBodyAsString();
    };
    EXPECT_EQ(post("/303"), "GET:");
    EXPECT_EQ(post("/307"), "POST:data");
    EXPECT_EQ(post("/308"), "POST:data");

    HttpRequest put(HttpMethod::PUT, server.url("/307"));
    put.setRequestBody(std::make_unique<std::istringstream>("replayed"));
    EXPECT_EQ(client.makeRequest(std::move(put)).getBodyAsString(), "PUT:replayed");
}

TEST(SyncRequest, RedirectedResponseCarriesTheLastHeadAndATransactionReport) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/a") {
            out.respond(302, "Found", {{"Location", "/b"}, {"X-Hop", "a"}});
        } else if (request.target == "/b") {
            out.respond(301, "Moved", {{"Location", "/c"}, {"X-Hop", "b"}});
        } else {
            out.respond(200, "Fine Here", {{"X-Final", "yes"}}, "end");
        }
    });
    CurlHttpClient client(quickConfiguration());

    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/a")));

    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getReasonPhrase(), "Fine Here");
    EXPECT_FALSE(response.getHeaders().hasHeader("X-Hop"));
    EXPECT_EQ(response.getHeaders().getHeader("X-Final"), "yes");
    ASSERT_TRUE(response.hasTransactionReport());
    EXPECT_EQ(response.getTransactionReport().getRedirectCount(), 2);
    EXPECT_EQ(response.getTransactionReport().getEffectiveURL().toAsciiString(), server.url("/c"));
    EXPECT_EQ(response.getBodyAsString(), "end");
}

TEST(SyncRequest, CredentialsInTheUrlAnswerTheServersChallenge) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (!request.headers.has("Authorization")) {
            out.respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"test\""}});
        } else {
            out.respond(200, "OK", {}, request.headers.value("Authorization"));
        }
    });
    CurlHttpClient client(quickConfiguration());
    const std::string url = "http://bob:secret@127.0.0.1:" + std::to_string(server.port()) + "/";

    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, url));

    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getBodyAsString(), "Basic Ym9iOnNlY3JldA==");
    // Nothing was sent unasked, and the next request without user-info sends nothing.
    EXPECT_FALSE(server.requests().at(0).headers.has("Authorization"));
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_FALSE(server.requests().back().headers.has("Authorization"));
}

TEST(SyncRequest, ErrorStatusIsAResponse) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(404, "Not Found", {}, "missing");
    });
    CurlHttpClient client(quickConfiguration());

    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/x")));

    EXPECT_EQ(response.getResponseCode(), HttpResponseCode::NotFound);
    EXPECT_EQ(response.getBodyAsString(), "missing");
    ASSERT_TRUE(response.hasTransactionReport());
    EXPECT_EQ(response.getTransactionReport().getRedirectCount(), 0);
    EXPECT_EQ(response.getTransactionReport().getEffectiveURL().toAsciiString(), server.url("/x"));
}

TEST(SyncRequest, LfOnlyServerKeepsEveryByteOfItsLines) {
    ScriptedHttpServer server;
    server.queueResponse("HTTP/1.1 200 OK\nX-Short: v\nContent-Length: 2\n\nhi",
                         ScriptedHttpServer::After::Close);
    CurlHttpClient client(quickConfiguration());

    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));

    EXPECT_EQ(response.getReasonPhrase(), "OK");
    EXPECT_EQ(response.getHeaders().getHeader("X-Short"), "v");
    EXPECT_EQ(response.getBodyAsString(), "hi");
}

TEST(SyncRequest, MalformedStatusLineFailsAsAWriteError) {
    ScriptedHttpServer server;
    server.queueResponse("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n");
    CurlHttpClient client(quickConfiguration());

    try {
        client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        FAIL() << "expected a failure";
    } catch (const curl::CurlRuntimeException& e) {
        EXPECT_EQ(curl::curlCodeOf(e), CURLE_WRITE_ERROR) << e.what();
    }
}

}  // namespace
