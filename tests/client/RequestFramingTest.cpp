// How a request's body is framed on the wire, for every method, body and framing header: a
// request that could put bytes on the connection without framing is refused before anything
// is sent, and a 303 continues as a GET without the body and its headers.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/common/CurlErrors.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>

#include <testsupport/NginxFixture.hpp>
#include <testsupport/NginxSuite.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TestPki.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testing::HasSubstr;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// A body stream that cannot seek, so the client cannot learn its length before it sends it.
class UnseekableBody : public std::istream {
public:
    // The base class is constructed before buffer_, so it receives the address of a buffer that
    // does not exist yet. That works because it only stores the pointer; nothing may read from the
    // stream before this constructor has finished.
    explicit UnseekableBody(std::string data) : std::istream(&buffer_), buffer_(std::move(data)) {}

private:
    // Overrides nothing: the seek functions inherited from std::streambuf report failure, which
    // hides the length, and the inherited underflow reports the end once the data has been read.
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::string data) : data_(std::move(data)) {
            // The read area points into the member and not the parameter, which is gone after
            // construction. data_ must therefore not be changed or moved afterwards.
            setg(data_.data(), data_.data(), data_.data() + data_.size());
        }

    private:
        std::string data_;
    };
    Buffer buffer_;
};

ClientConfiguration bounded() {
    ClientConfiguration configuration;
    configuration.setConnectTimeout(std::chrono::seconds(10));
    // A request that hangs waiting for a body ends as a time-out instead of holding the test.
    configuration.setTransferTimeout(std::chrono::seconds(20));
    // With a single handle each request follows the last one on the same handle, so surplus bytes
    // or a broken state left by one request would show up in the next.
    configuration.setMaxThreads(1).setMaxRequestsPerThread(1);
    return configuration;
}

// Known is a seekable string stream, whose length the client can compare with a Content-Length
// header before sending. For Unseekable it cannot, so a wrong length shows only while the body is
// being sent.
enum class Body { None, Known, Unseekable };
// Refused means std::invalid_argument with nothing sent. Neither means the request goes out
// without Content-Length and without Transfer-Encoding; the other two name the one framing header
// that must be present.
enum class Wire { Refused, Neither, Length, Chunked };

struct FramingCase {
    const char* name;
    HttpMethod method;
    Body body;
    HttpHeaders headers;
    Wire wire;
    // Refused: the text the exception names; Length: the Content-Length sent.
    std::string expected;
};

const std::string BODY = "0123456789";

class FramingTable : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTable, SendsOnlyFramedBodiesAndRefusesTheRestBeforeSending) {
    const FramingCase& c = GetParam();
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.method + ":" + request.body);
    });
    CurlHttpClient client(bounded());

    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        HttpRequest request(c.method, server.url("/framed"), c.headers);
        if (c.body == Body::Known) {
            request.setRequestBody(std::make_unique<std::istringstream>(BODY));
        } else if (c.body == Body::Unseekable) {
            request.setRequestBody(std::make_unique<UnseekableBody>(BODY));
        }
        const std::size_t before = server.requestCount();
        if (c.wire == Wire::Refused) {
            try {
                if (async) {
                    client.makeAsyncRequest(std::move(request));
                } else {
                    client.makeRequest(std::move(request));
                }
                ADD_FAILURE() << "not refused";
            } catch (const std::invalid_argument& refused) {
                EXPECT_THAT(refused.what(), HasSubstr(c.expected));
            }
            EXPECT_EQ(server.requestCount(), before);
            continue;
        }
        HttpResponse response = async ? client.makeAsyncRequest(std::move(request)).response.get()
                                      : client.makeRequest(std::move(request));
        EXPECT_EQ(response.getStatusCode(), 200);
        ASSERT_EQ(server.requestCount(), before + 1);
        const ReceivedRequest received = server.requests().back();
        const bool sendsBody = c.body != Body::None;
        EXPECT_EQ(received.body, sendsBody ? BODY : "");
        EXPECT_EQ(received.headers.count("Transfer-Encoding"), c.wire == Wire::Chunked ? 1u : 0u)
            << received.rawHead;
        EXPECT_EQ(received.chunked, c.wire == Wire::Chunked) << received.rawHead;
        if (c.wire == Wire::Length) {
            EXPECT_EQ(received.headers.getAll("Content-Length"),
                      std::vector<std::string>{c.expected})
                << received.rawHead;
        } else {
            EXPECT_FALSE(received.headers.has("Content-Length")) << received.rawHead;
        }
    }
    // No body byte was taken for a request of its own.
    EXPECT_TRUE(server.errors().empty());
}

using H = HttpHeaders;
const HttpMethod GET = HttpMethod::GET, POST = HttpMethod::POST, PUT = HttpMethod::PUT,
                 DELETE = HttpMethod::DELETE, PATCH = HttpMethod::PATCH, HEAD = HttpMethod::HEAD;

// Lengths must be digits only, so "+10", "10 " and "10, 10" are refused, and so is
// 99999999999999999999, which is beyond 64 bits. Header names match in any case, which makes
// "Content-Length: 10" and "content-length: 11" a contradiction. The coding is judged more
// loosely: " Chunked " counts as chunked. Without a body only a length of zero is accepted, and it
// goes out as "0" even when given as "00". A body without any framing header is sent chunked.
INSTANTIATE_TEST_SUITE_P(
    RequestFraming, FramingTable,
    ::testing::Values(
        // Content-Length values that do not parse, on every method that sends a body.
        FramingCase{"PostLengthLetters", POST, Body::Known, H{{"Content-Length", "abc"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"PostLengthTrailingBlank", POST, Body::Known, H{{"Content-Length", "10 "}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"PostLengthNegative", POST, Body::Known, H{{"Content-Length", "-1"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"PostLengthEmpty", POST, Body::Known, H{{"Content-Length", ""}}, Wire::Refused,
                    "Content-Length"},
        FramingCase{"PostLengthTooLarge", POST, Body::Unseekable,
                    H{{"Content-Length", "99999999999999999999"}}, Wire::Refused, "Content-Length"},
        FramingCase{"PutLengthLetters", PUT, Body::Known, H{{"Content-Length", "abc"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"PatchLengthLetters", PATCH, Body::Known, H{{"Content-Length", "abc"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"DeleteLengthSigned", DELETE, Body::Known, H{{"Content-Length", "+10"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"GetBodyLengthList", GET, Body::Unseekable, H{{"Content-Length", "10, 10"}},
                    Wire::Refused, "Content-Length"},
        // Contradictions, and lengths that differ from the body.
        FramingCase{"PostTwoLengths", POST, Body::Unseekable,
                    H{{"Content-Length", "10"}, {"content-length", "11"}}, Wire::Refused,
                    "Content-Length"},
        FramingCase{"PostLengthAndChunked", POST, Body::Known,
                    H{{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, Wire::Refused,
                    "Content-Length and Transfer-Encoding"},
        FramingCase{"PutLengthShortOfBody", PUT, Body::Known, H{{"Content-Length", "9"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"PatchLengthBeyondBody", PATCH, Body::Known, H{{"Content-Length", "11"}},
                    Wire::Refused, "Content-Length"},
        // Codings the client does not apply.
        FramingCase{"PostGzip", POST, Body::Known, H{{"Transfer-Encoding", "gzip"}}, Wire::Refused,
                    "Transfer-Encoding"},
        FramingCase{"PutGzipChunked", PUT, Body::Known, H{{"Transfer-Encoding", "gzip, chunked"}},
                    Wire::Refused, "Transfer-Encoding"},
        FramingCase{"PatchChunkedTwice", PATCH, Body::Known,
                    H{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
                    Wire::Refused, "Transfer-Encoding"},
        FramingCase{"DeleteEmptyCoding", DELETE, Body::Known, H{{"Transfer-Encoding", ""}},
                    Wire::Refused, "Transfer-Encoding"},
        // Framing without a body, and a body that would not be sent.
        FramingCase{"GetLengthWithoutBody", GET, Body::None, H{{"Content-Length", "5"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"PostLengthWithoutBody", POST, Body::None, H{{"Content-Length", "5"}},
                    Wire::Refused, "Content-Length"},
        FramingCase{"DeleteChunkedWithoutBody", DELETE, Body::None,
                    H{{"Transfer-Encoding", "chunked"}}, Wire::Refused, "Transfer-Encoding"},
        FramingCase{"HeadWithBody", HEAD, Body::Known, H{}, Wire::Refused, "request body"},
        // What goes out.
        FramingCase{"PostLength", POST, Body::Known, H{{"Content-Length", "10"}}, Wire::Length,
                    "10"},
        FramingCase{"PostLengthLeadingZero", POST, Body::Known, H{{"Content-Length", "010"}},
                    Wire::Length, "10"},
        FramingCase{"PutSameLengthTwice", PUT, Body::Known,
                    H{{"Content-Length", "10"}, {"Content-Length", "10"}}, Wire::Length, "10"},
        FramingCase{"PatchLength", PATCH, Body::Known, H{{"content-length", "10"}}, Wire::Length,
                    "10"},
        FramingCase{"DeleteLengthUnseekable", DELETE, Body::Unseekable, H{{"Content-Length", "10"}},
                    Wire::Length, "10"},
        FramingCase{"GetBodyLength", GET, Body::Known, H{{"Content-Length", "10"}}, Wire::Length,
                    "10"},
        FramingCase{"PostChunked", POST, Body::Known, H{{"Transfer-Encoding", "chunked"}},
                    Wire::Chunked, ""},
        FramingCase{"PatchChunkedAnyCase", PATCH, Body::Unseekable,
                    H{{"transfer-encoding", " Chunked "}}, Wire::Chunked, ""},
        FramingCase{"DeleteUnframed", DELETE, Body::Known, H{}, Wire::Chunked, ""},
        FramingCase{"GetUnframedUnseekable", GET, Body::Unseekable, H{}, Wire::Chunked, ""},
        FramingCase{"PutUnframed", PUT, Body::Unseekable, H{}, Wire::Chunked, ""},
        FramingCase{"PostZeroWithoutBody", POST, Body::None, H{{"Content-Length", "0"}},
                    Wire::Length, "0"},
        FramingCase{"PutZeroWithoutBody", PUT, Body::None, H{{"Content-Length", "00"}},
                    Wire::Length, "0"},
        FramingCase{"DeleteZeroWithoutBody", DELETE, Body::None, H{{"Content-Length", "0"}},
                    Wire::Length, "0"},
        FramingCase{"GetWithoutBody", GET, Body::None, H{}, Wire::Neither, ""},
        FramingCase{"PutWithoutBody", PUT, Body::None, H{}, Wire::Neither, ""},
        FramingCase{"PatchWithoutBody", PATCH, Body::None, H{}, Wire::Neither, ""},
        FramingCase{"HeadWithoutBody", HEAD, Body::None, H{}, Wire::Neither, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// The client cannot see in advance that the body is too long, so it must stop reading after the
// four announced bytes, "data". If the rest followed, the server would find a complete request for
// /smuggled on the connection.
TEST(RequestFraming, AnUnseekableBodyLongerThanItsLengthSendsOnlyThatLength) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.method + ":" + request.body);
    });
    CurlHttpClient client(bounded());

    HttpRequest post(HttpMethod::POST, server.url("/"), {{"Content-Length", "4"}});
    post.setRequestBody(
        std::make_unique<UnseekableBody>("dataGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(client.makeRequest(std::move(post)).getBodyAsString(), "POST:data");
    // Uses the same handle again: leftover bytes would be answered before this request, and its
    // body would not be "GET:".
    EXPECT_EQ(
        client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/next"))).getBodyAsString(),
        "GET:");

    ASSERT_EQ(server.requestCount(), 2u);
    // The second request the server saw is the one the test made, not the one hidden in the body.
    EXPECT_EQ(server.requests()[1].target, "/next");
    EXPECT_TRUE(server.errors().empty());
}

// The stream ends after 5 of 100 announced bytes, and the server would wait for the other 95. The
// client must end the transfer itself instead of running into the 20 second limit.
TEST(RequestFraming, AnUnseekableBodyShorterThanItsLengthFailsInsteadOfWaiting) {
    ScriptedHttpServer server;
    CurlHttpClient client(bounded());

    HttpRequest put(HttpMethod::PUT, server.url("/"), {{"Content-Length", "100"}});
    put.setRequestBody(std::make_unique<UnseekableBody>("short"));
    try {
        client.makeRequest(std::move(put));
        ADD_FAILURE() << "no failure";
    } catch (const HttpRequestFailedException& failure) {
        // The code tells the cases apart: a read error means the client noticed the short body,
        // whereas waiting would have ended with libcurl's time-out code.
        EXPECT_EQ(curl::curlCodeOf(failure), CURLE_READ_ERROR) << failure.what();
    }
    // The failed request used the only handle, so this one shows that the handle still works and
    // does not continue the unfinished upload.
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);
}

// After a 303, every method continues as a GET of the Location, without the body and without
// the headers that described it; other headers stay.
struct SeeOtherCase {
    const char* name;
    HttpMethod method;
    Body body;
    HttpHeaders headers;
};

class SeeOther : public ::testing::TestWithParam<SeeOtherCase> {};

TEST_P(SeeOther, ContinuesAsAGetWithoutTheBody) {
    const SeeOtherCase& c = GetParam();
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/form") {
            out.respond(303, "See Other", {{"Location", "/result"}});
        } else {
            out.respond(200, "OK", {}, request.method + " " + request.target + ":" + request.body);
        }
    });
    CurlHttpClient client(bounded());

    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        HttpHeaders headers = c.headers;
        headers.addHeader("Content-Type", "text/plain");
        headers.addHeader("Content-Language", "en");
        headers.addHeader("X-Kept", "yes");
        HttpRequest request(c.method, server.url("/form"), headers);
        if (c.body == Body::Known) {
            request.setRequestBody(std::make_unique<std::istringstream>(BODY));
        }
        const std::size_t before = server.requestCount();
        HttpResponse response = async ? client.makeAsyncRequest(std::move(request)).response.get()
                                      : client.makeRequest(std::move(request));

        EXPECT_EQ(response.getStatusCode(), 200);
        EXPECT_EQ(response.getBodyAsString(), "GET /result:");
        ASSERT_EQ(server.requestCount(), before + 2);
        const ReceivedRequest first = server.requests()[before];
        EXPECT_EQ(first.body, c.body == Body::Known ? BODY : "");
        const ReceivedRequest second = server.requests()[before + 1];
        EXPECT_EQ(second.rawHead.rfind("GET /result HTTP/1.1\r\n", 0), 0u) << second.rawHead;
        for (const char* gone : {"Content-Length", "Transfer-Encoding", "Content-Type",
                                 "Content-Language", "Expect"}) {
            EXPECT_FALSE(second.headers.has(gone)) << gone << " in " << second.rawHead;
        }
        EXPECT_EQ(second.headers.value("X-Kept"), "yes");
        EXPECT_EQ(second.body, "");
    }
    EXPECT_TRUE(server.errors().empty());
}

// The first request is framed in different ways: by a length, by an explicit chunked header, or
// chunked because no header was given, as in DeleteChunked and PutChunked. Each leaves different
// state behind that the following GET must not inherit.
INSTANTIATE_TEST_SUITE_P(
    RequestFraming, SeeOther,
    ::testing::Values(
        SeeOtherCase{"DeleteWithLength", HttpMethod::DELETE, Body::Known,
                     H{{"Content-Length", "10"}}},
        SeeOtherCase{"DeleteChunked", HttpMethod::DELETE, Body::Known, H{}},
        SeeOtherCase{"DeleteWithoutBody", HttpMethod::DELETE, Body::None, H{}},
        SeeOtherCase{"PatchWithLength", HttpMethod::PATCH, Body::Known,
                     H{{"Content-Length", "10"}}},
        SeeOtherCase{"PatchChunked", HttpMethod::PATCH, Body::Known,
                     H{{"Transfer-Encoding", "chunked"}}},
        SeeOtherCase{"GetWithBody", HttpMethod::GET, Body::Known, H{{"Content-Length", "10"}}},
        SeeOtherCase{"PostWithLength", HttpMethod::POST, Body::Known, H{{"Content-Length", "10"}}},
        SeeOtherCase{"PostWithoutBody", HttpMethod::POST, Body::None, H{}},
        SeeOtherCase{"PutChunked", HttpMethod::PUT, Body::Known, H{}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RequestFraming, OtherRedirectsKeepMethodAndBody) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/moved") {
            out.respond(307, "Temporary Redirect", {{"Location", "/there"}});
        } else {
            out.respond(200, "OK", {}, request.method + ":" + request.body);
        }
    });
    CurlHttpClient client(bounded());
    for (HttpMethod method : {HttpMethod::DELETE, HttpMethod::PATCH, HttpMethod::GET}) {
        HttpRequest request(method, server.url("/moved"), {{"Content-Length", "10"}});
        request.setRequestBody(std::make_unique<std::istringstream>(BODY));
        EXPECT_EQ(client.makeRequest(std::move(request)).getBodyAsString(),
                  std::string(toString(method)) + ":" + BODY);
    }
}

// nginx executes bytes that reach it outside any framing as a request of its own.
class RequestFramingNginx : public testsupport::NginxSuite<RequestFramingNginx> {};

// nginx counts the requests on a connection, which reveals any that the test did not make. The
// expected count is 4: the first /connection, the POST with length 4, the GET of /echo and the
// second /connection. The refused requests in between add nothing, because they are never sent.
TEST_F(RequestFramingNginx, ABodyIsNeverExecutedAsARequest) {
    CurlHttpClient client(bounded());
    // A complete request in itself. Its query string makes an answer to it different from an
    // answer to the plain /echo.
    const std::string smuggled = "GET /echo?SMUGGLED HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string connection =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/connection")))
            .getBodyAsString();

    // Each entry pairs a method with a header that does not frame the body. If such a request were
    // sent anyway, the text in its body would reach nginx as a new request.
    const std::vector<std::pair<HttpMethod, HttpHeaders>> refused = {
        {HttpMethod::POST, {{"Content-Length", "abc"}}},
        {HttpMethod::PUT, {{"Content-Length", "36 "}}},
        {HttpMethod::POST, {{"Content-Length", "-1"}}},
        {HttpMethod::PUT, {{"Content-Length", ""}}},
        {HttpMethod::POST, {{"Transfer-Encoding", "gzip"}}},
        {HttpMethod::PATCH, {{"Content-Length", "abc"}}},
    };
    for (const auto& [method, headers] : refused) {
        HttpRequest request(method, nginx->httpUrl("/echo"), headers);
        request.setRequestBody(std::make_unique<std::istringstream>(smuggled));
        EXPECT_THROW(client.makeRequest(std::move(request)), std::invalid_argument);
    }
    HttpRequest longer(HttpMethod::POST, nginx->httpUrl("/echo"), {{"Content-Length", "4"}});
    // The length covers only "data", so the request text after it is exactly the part that must
    // stay unsent.
    longer.setRequestBody(std::make_unique<UnseekableBody>("data" + smuggled));
    EXPECT_EQ(client.makeRequest(std::move(longer)).getStatusCode(), 200);

    HttpResponse echo = client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/echo")));
    // The blank after /echo matters: had the hidden request been executed, its answer could be
    // read here in place of the right one, and it would go on with "?SMUGGLED".
    EXPECT_THAT(echo.getBodyAsString(), testing::StartsWith("GET /echo "));
    const std::string after =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/connection")))
            .getBodyAsString();
    // The same connection, fourth request on it: nothing else was executed in between.
    EXPECT_EQ(after, connection.substr(0, connection.find(' ')) + " 4");
}

TEST_F(RequestFramingNginx, OverHttp2BodiesArriveAndA303ContinuesAsAGet) {
    ClientConfiguration configuration = bounded();
    configuration.setCertificateFile(
        fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
    CurlHttpClient client(configuration);
    ASSERT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpsUrl("/protocol")))
                  .getBodyAsString(),
              "HTTP/2.0 https");

    for (const bool framed : {true, false}) {
        for (HttpMethod method : {HttpMethod::POST, HttpMethod::PUT, HttpMethod::DELETE,
                                  HttpMethod::PATCH, HttpMethod::GET}) {
            SCOPED_TRACE(std::string(toString(method)) + (framed ? " with a length" : ""));
            HttpHeaders headers;
            if (framed) {
                headers.addHeader("Content-Length", std::to_string(BODY.size()));
            }
            HttpRequest echoed(method, nginx->httpsUrl("/echo"), headers);
            echoed.setRequestBody(std::make_unique<UnseekableBody>(BODY));
            EXPECT_THAT(client.makeRequest(std::move(echoed)).getBodyAsString(),
                        testing::StartsWith(std::string(toString(method)) + " /echo "));

            HttpRequest redirected(method, nginx->httpsUrl("/redirect/303/1"), headers);
            redirected.setRequestBody(std::make_unique<std::istringstream>(BODY));
            HttpResponse response = client.makeRequest(std::move(redirected));
            EXPECT_EQ(response.getStatusCode(), 200);
            EXPECT_THAT(response.getBodyAsString(), testing::StartsWith("GET /echo "));
        }
    }
}

}  // namespace
