// Header values on the wire, on both roads: an empty value is sent as an empty header, and a
// header that libcurl writes on its own is left out only when the request removes it. The
// server's view of the head is compared byte for byte.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/transfer/HandleDefaults.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>

#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testing::HasSubstr;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

ClientConfiguration bounded() {
    ClientConfiguration configuration;
    configuration.setConnectTimeout(std::chrono::seconds(10));
    // A request that waits for a 100 Continue nobody sends ends instead of holding the test.
    configuration.setTransferTimeout(std::chrono::seconds(20));
    configuration.setMaxThreads(1).setMaxRequestsPerThread(1);
    return configuration;
}

// Stands for the Host line, whose port is the server's.
const std::string HOST = "Host: <server>";

// The head of a request to the server: the request line, then the lines.
std::string head(const ScriptedHttpServer& server, const std::string& requestLine,
                 const std::vector<std::string>& lines) {
    std::string text = requestLine + "\r\n";
    for (const std::string& line : lines) {
        text += (line == HOST ? "Host: " + server.authority() : line) + "\r\n";
    }
    return text + "\r\n";
}

std::string userAgent() {
    return "User-Agent: " + curl::HandleDefaults::userAgent();
}

const std::string ACCEPT = "Accept: */*";

enum class Body { None, WithLength, Chunked };

struct HeaderCase {
    const char* name;
    HttpMethod method;
    Body body;
    HttpHeaders headers;
    std::vector<std::string> removedDefaults;
    // The lines after the request line, in order.
    std::vector<std::string> sent;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class HeaderValues : public ::testing::TestWithParam<HeaderCase> {};

HttpResponse send(CurlHttpClient& client, HttpRequest request, bool async) {
    return async ? client.makeAsyncRequest(std::move(request)).response.get()
                 : client.makeRequest(std::move(request));
}

TEST_P(HeaderValues, ReachTheServerAsTheRequestNamesThem) {
    const HeaderCase& c = GetParam();
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.body);
    });
    CurlHttpClient client(bounded());
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        HttpRequest request(c.method, server.url("/h"), c.headers);
        for (const std::string& name : c.removedDefaults) {
            request.removeDefaultHeader(name);
        }
        if (c.body == Body::WithLength) {
            request.setRequestBody(std::string("abc"));
        } else if (c.body == Body::Chunked) {
            request.setRequestBody(std::make_unique<std::istringstream>("abc"));
        }
        const std::size_t before = server.requestCount();
        EXPECT_EQ(send(client, std::move(request), async).getBodyAsString(),
                  c.body == Body::None ? "" : "abc");
        ASSERT_EQ(server.requestCount(), before + 1);
        const ReceivedRequest received = server.requests().back();
        const std::string line = std::string(toString(c.method)) + " /h HTTP/1.1";
        EXPECT_EQ(received.rawHead, head(server, line, c.sent));
    }
    EXPECT_TRUE(server.errors().empty());
}

using H = HttpHeaders;
using Names = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    RequestHeaders, HeaderValues,
    ::testing::Values(
        HeaderCase{"EmptyValueIsSentEmpty",
                   HttpMethod::GET,
                   Body::None,
                   H{{"X-Empty", ""}, {"X-After", "1"}},
                   {},
                   {HOST, userAgent(), ACCEPT, "X-Empty:", "X-After: 1"}},
        HeaderCase{"BlanksAloneAreAnEmptyValue",
                   HttpMethod::GET,
                   Body::None,
                   H{{"X-Blank", " \t "}},
                   {},
                   {HOST, userAgent(), ACCEPT, "X-Blank:"}},
        // The request's own header of a name replaces libcurl's, an empty one too.
        HeaderCase{"EmptyAcceptReplacesLibcurls",
                   HttpMethod::GET,
                   Body::None,
                   H{{"Accept", ""}},
                   {},
                   {HOST, userAgent(), "Accept:"}},
        HeaderCase{"EmptyUserAgentReplacesTheClients",
                   HttpMethod::GET,
                   Body::None,
                   H{{"User-Agent", ""}},
                   {},
                   {HOST, ACCEPT, "User-Agent:"}},
        HeaderCase{"RemovedAcceptIsNotSent",
                   HttpMethod::GET,
                   Body::None,
                   H{},
                   Names{"accept"},
                   {HOST, userAgent()}},
        HeaderCase{"RemovedUserAgentAndHostAreNotSent",
                   HttpMethod::GET,
                   Body::None,
                   H{{"X-One", "1"}},
                   Names{"User-Agent", "Host"},
                   {ACCEPT, "X-One: 1"}},
        // As with curl's -H 'Accept:' after -H 'Accept: text/plain'.
        HeaderCase{"ARemovedDefaultTheRequestCarriesIsSent",
                   HttpMethod::GET,
                   Body::None,
                   H{{"Accept", "text/plain"}},
                   Names{"Accept"},
                   {HOST, userAgent(), "Accept: text/plain"}},
        // Empty body headers are sent empty; an empty Expect asks for no 100
        // Continue, so the body follows at once.
        HeaderCase{"EmptyContentTypeAndExpectWithALength",
                   HttpMethod::POST,
                   Body::WithLength,
                   H{{"Content-Type", ""}, {"Expect", ""}},
                   {},
                   {HOST, userAgent(), ACCEPT, "Content-Type:", "Expect:", "Content-Length: 3"}},
        HeaderCase{"EmptyExpectOnAChunkedPut",
                   HttpMethod::PUT,
                   Body::Chunked,
                   H{{"Expect", ""}},
                   {},
                   {HOST, userAgent(), ACCEPT, "Transfer-Encoding: chunked", "Expect:"}},
        // Removing what the client keeps out anyway changes nothing.
        HeaderCase{"RemovedContentTypeAndExpectWithALength",
                   HttpMethod::POST,
                   Body::WithLength,
                   H{},
                   Names{"Content-Type", "Expect"},
                   {HOST, userAgent(), ACCEPT, "Content-Length: 3"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RequestHeaders, RemovingTheBodysFramingIsRefusedBeforeSending) {
    ScriptedHttpServer server;
    CurlHttpClient client(bounded());
    for (const char* framing : {"Content-Length", "transfer-encoding"}) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(framing) + (async ? " asynchronous" : " synchronous"));
            HttpRequest request(HttpMethod::POST, server.url("/"));
            request.setRequestBody(std::string("abc"));
            request.removeDefaultHeader(framing);
            try {
                send(client, std::move(request), async);
                ADD_FAILURE() << "not refused";
            } catch (const std::invalid_argument& refused) {
                EXPECT_THAT(refused.what(), HasSubstr(framing));
            }
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(RequestHeaders, RemovingANameThatIsNoTokenThrows) {
    HttpRequest request(HttpMethod::GET, "http://127.0.0.1/");
    EXPECT_THROW(request.removeDefaultHeader("Accept: */*"), std::invalid_argument);
    EXPECT_THROW(request.removeDefaultHeader(""), std::invalid_argument);
    request.removeDefaultHeader("Accept");
    request.removeDefaultHeader("ACCEPT");
    EXPECT_EQ(request.getRemovedDefaultHeaders(), std::vector<std::string>{"Accept"});
}

// After a 303 the request continues as a GET built from the same rules: its empty headers
// stay empty and the defaults it removed stay removed.
TEST(RequestHeaders, SurviveASeeOtherAsTheFirstRequestSentThem) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/form") {
            out.respond(303, "See Other", {{"Location", "/result"}});
        } else {
            out.respond(200, "OK", {}, request.method + " " + request.target);
        }
    });
    CurlHttpClient client(bounded());
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        HttpRequest request(HttpMethod::POST, server.url("/form"),
                            {{"X-Empty", ""}, {"Content-Type", ""}});
        request.removeDefaultHeader("Accept");
        request.setRequestBody(std::string("abc"));
        const std::size_t before = server.requestCount();
        EXPECT_EQ(send(client, std::move(request), async).getBodyAsString(), "GET /result");
        ASSERT_EQ(server.requestCount(), before + 2);
        EXPECT_EQ(server.requests()[before].rawHead,
                  head(server, "POST /form HTTP/1.1",
                       {HOST, userAgent(), "X-Empty:", "Content-Type:", "Content-Length: 3"}));
        EXPECT_EQ(server.requests()[before + 1].rawHead,
                  head(server, "GET /result HTTP/1.1", {HOST, userAgent(), "X-Empty:"}));
    }
    EXPECT_TRUE(server.errors().empty());
}

}  // namespace
