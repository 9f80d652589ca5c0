// Requests with any method token: sent as named, with the body rules of DELETE and PATCH,
// and refused before anything is sent when the name is not a token.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Cuts the raw head at its first CRLF, so a test compares method, target and version exactly as
// they came over the wire. Without a CRLF, find gives npos and the whole head is returned.
std::string requestLine(const ReceivedRequest& request) {
    return request.rawHead.substr(0, request.rawHead.find("\r\n"));
}

// The lookup is case-sensitive and keeps the name as given: "GET" becomes the enumerator GET,
// while "get" becomes OTHER with the name "get". The word "OTHER" is a token like the rest and
// keeps its name.
TEST(MethodToken, NamesMapToTheSixOrToOther) {
    struct Case {
        const char* name;
        HttpMethod method;
        const char* methodName;
    };
    for (const Case& c :
         {Case{"GET", HttpMethod::GET, "GET"}, Case{"PATCH", HttpMethod::PATCH, "PATCH"},
          Case{"get", HttpMethod::OTHER, "get"}, Case{"OPTIONS", HttpMethod::OTHER, "OPTIONS"},
          Case{"M-SEARCH", HttpMethod::OTHER, "M-SEARCH"},
          Case{"OTHER", HttpMethod::OTHER, "OTHER"}}) {
        SCOPED_TRACE(c.name);
        HttpRequest request(c.name, "http://127.0.0.1/");
        EXPECT_EQ(request.getHttpMethod(), c.method);
        EXPECT_EQ(request.getMethodName(), c.methodName);
    }
    EXPECT_EQ(HttpRequest(HttpMethod::DELETE, "http://127.0.0.1/").getMethodName(), "DELETE");
    // The enumerator OTHER brings no name with it, so the name is empty. Construction still
    // succeeds; it is the client that refuses such a request, as the last test in this file shows.
    EXPECT_EQ(HttpRequest(HttpMethod::OTHER, "http://127.0.0.1/").getMethodName(), "");
}

TEST(MethodToken, ANameThatIsNotATokenIsRefused) {
    // Covers the empty name, a space, CR and LF, a NUL, delimiters, bytes outside ASCII and a tab.
    // The explicit length 4 keeps the NUL in its string: without it the name would end at "NUL",
    // which is a valid token, and nothing would be thrown.
    for (const std::string& name :
         {std::string(), std::string("TWO WORDS"), std::string("GET /evil HTTP/1.1\r\nX:"),
          std::string("NUL\0", 4), std::string("(PAREN)"), std::string("\xc3\xa9t\xc3\xa9"),
          std::string("A/B"), std::string("TAB\t")}) {
        // The constructor itself throws, so an HttpRequest with such a name never exists and no
        // client is needed here.
        EXPECT_THROW(HttpRequest(name, "http://127.0.0.1/"), std::invalid_argument) << name;
    }
}

struct WireCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters, digits and underscores, as GoogleTest demands.
    std::string label;
    std::string method;
    // Body given as a string (framed by Content-Length), as a stream without a length
    // (chunked), or none.
    enum class Body { None, Sized, Unsized } body;
    std::string expectedLine;
    // True only for an Unsized body. None and Sized both expect false, and the None branch of the
    // test then checks that no framing header was sent at all.
    bool expectChunked;
};

class MethodOnTheWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(MethodOnTheWire, IsSentAsNamedWithItsBody) {
    const WireCase& c = GetParam();
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        // The 207 differs from the 200 that a server without a handler answers in the tests below,
        // and the echoed body lets the response show what the server received.
        out.respond(207, "Multi-Status", {}, "got " + request.body);
    });
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest request(c.method, server.url("/dav/item"));
    if (c.body == WireCase::Body::Sized) {
        request.setRequestBody(std::string("<propfind/>"));
    } else if (c.body == WireCase::Body::Unsized) {
        // The stream overload carries no length. Although an istringstream can seek, the body goes
        // out chunked unless the request has a Content-Length header.
        request.setRequestBody(std::make_unique<std::istringstream>("<propfind/>"));
    }
    HttpResponse response = client.makeRequest(std::move(request));
    EXPECT_EQ(response.getStatusCode(), 207);

    // Fatal on failure, because the next line indexes the list of requests and must not do so
    // while it is empty.
    ASSERT_TRUE(server.waitForRequests(1));
    const ReceivedRequest seen = server.requests()[0];
    EXPECT_EQ(requestLine(seen), c.expectedLine);
    EXPECT_EQ(seen.chunked, c.expectChunked);
    // Without a body not even "Content-Length: 0" is sent, whatever the method.
    if (c.body == WireCase::Body::None) {
        EXPECT_EQ(seen.body, "");
        EXPECT_FALSE(seen.headers.has("Content-Length"));
        EXPECT_FALSE(seen.headers.has("Transfer-Encoding"));
        EXPECT_EQ(response.getBodyAsString(), "got ");
    } else {
        EXPECT_EQ(seen.body, "<propfind/>");
        EXPECT_EQ(response.getBodyAsString(), "got <propfind/>");
    }
    // libcurl can add "Expect: 100-continue" to a request with a body and then hold the body back
    // for an interim answer. The header must be absent in each case.
    EXPECT_FALSE(seen.headers.has("Expect"));
}

INSTANTIATE_TEST_SUITE_P(
    Methods, MethodOnTheWire,
    ::testing::Values(WireCase{"Options", "OPTIONS", WireCase::Body::None,
                               "OPTIONS /dav/item HTTP/1.1", false},
                      WireCase{"PropfindWithLength", "PROPFIND", WireCase::Body::Sized,
                               "PROPFIND /dav/item HTTP/1.1", false},
                      WireCase{"PropfindChunked", "PROPFIND", WireCase::Body::Unsized,
                               "PROPFIND /dav/item HTTP/1.1", true},
                      WireCase{"LowerCaseIsAnotherMethod", "get", WireCase::Body::None,
                               "get /dav/item HTTP/1.1", false},
                      WireCase{"OneOfTheSixByName", "PUT", WireCase::Body::Sized,
                               "PUT /dav/item HTTP/1.1", false}),
    [](const auto& test) { return test.param.label; });

// The second answer's body is the method the server saw, so comparing it with "GET" checks that
// PROPFIND was not repeated. Content-Type described the dropped body and has to go with it.
TEST(MethodToken, ASeeOtherContinuesAsAPlainGet) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        // Only /start redirects, so the chain ends after one hop and exactly two requests are
        // expected.
        if (request.target == "/start") {
            out.respond(303, "See Other", {{"Location", "/next"}});
        } else {
            out.respond(200, "OK", {}, request.method);
        }
    });
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest request("PROPFIND", server.url("/start"),
                        HttpHeaders{{"Content-Type", "application/xml"}});
    request.setRequestBody(std::string("<propfind/>"));
    HttpResponse response = client.makeRequest(std::move(request));
    EXPECT_EQ(response.getBodyAsString(), "GET");
    ASSERT_TRUE(server.waitForRequests(2));
    const ReceivedRequest second = server.requests()[1];
    EXPECT_EQ(requestLine(second), "GET /next HTTP/1.1");
    EXPECT_EQ(second.body, "");
    EXPECT_FALSE(second.headers.has("Content-Type"));
}

TEST(MethodToken, RunsAsynchronouslyToo) {
    ScriptedHttpServer server;
    CurlHttpClient client{ClientConfiguration()};
    // The future yields the response, so get() both waits for the transfer and would rethrow its
    // failure.
    AsyncResponse pending = client.makeAsyncRequest(HttpRequest("OPTIONS", server.url("/a")));
    EXPECT_EQ(pending.response.get().getStatusCode(), 200);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(requestLine(server.requests()[0]), "OPTIONS /a HTTP/1.1");
}

// Both calls must throw directly. The asynchronous one is not allowed to hand the error over
// through its future, which is never asked here.
TEST(MethodToken, OtherWithoutANameIsRefusedBeforeAnythingIsSent) {
    ScriptedHttpServer server;
    CurlHttpClient client{ClientConfiguration()};
    EXPECT_THROW(client.makeRequest(HttpRequest(HttpMethod::OTHER, server.url("/"))),
                 std::invalid_argument);
    EXPECT_THROW(client.makeAsyncRequest(HttpRequest(HttpMethod::OTHER, server.url("/"))),
                 std::invalid_argument);
    // A request that works afterwards shows the handle came back clean.
    EXPECT_EQ(client.makeRequest(HttpRequest("OPTIONS", server.url("/"))).getStatusCode(), 200);
    // The one request counted is the OPTIONS above; either refused call reaching the server would
    // raise the number.
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
