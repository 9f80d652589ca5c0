#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/ResponseCapture.hpp"

#include <foundation/httpclient_core/HttpResponse.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using foundation::httpclient_core::HttpResponse;
using foundation::httpclient_core::curl::onHeader;

struct StatusLineCase {
    const char* name;
    std::string line;
    bool taken;
    int code;
    std::string reason;
};

class StatusLine : public ::testing::TestWithParam<StatusLineCase> {};

// The header callback's user data for one response, as request setup makes it.
struct Capture {
    HttpResponse response;
    // Points at the response member beside it, so a copied Capture would still write into the
    // original's response.
    foundation::httpclient_core::curl::ResponseHead head{&response, false};
};

// Takes the line by value because the callback wants a writable buffer. The size goes in as 1
// times the length, so embedded NUL bytes are passed on too.
size_t feed(Capture& capture, std::string line) {
    return onHeader(line.data(), 1, line.size(), &capture.head);
}

// What the end of the transfer does: the kept lines become the response's headers.
HttpResponse& finish(Capture& capture) {
    foundation::httpclient_core::curl::addHeaderLines(capture.response, capture.head.lines);
    capture.head.lines.clear();
    return capture.response;
}

TEST_P(StatusLine, SetsCodeAndReasonOrFailsTheTransfer) {
    const StatusLineCase& c = GetParam();
    Capture capture;
    HttpResponse& response = capture.response;
    // Without this header the final check for an empty header list would pass even if a status
    // line cleared nothing.
    response.addHeader("X-Earlier: dropped by every status line");

    const size_t answer = feed(capture, c.line);

    // Every refused line in the table is non-empty, so 0 can't be mistaken for its length. The
    // code and reason of such a case are not looked at.
    if (!c.taken) {
        EXPECT_EQ(answer, 0u);
        return;
    }
    EXPECT_EQ(answer, c.line.size());
    EXPECT_EQ(response.getStatusCode(), c.code);
    EXPECT_EQ(response.getReasonPhrase(), c.reason);
    EXPECT_TRUE(response.getHeaders().empty());
}

// "2xx Odd" is taken with code 2, as the digits before the first letter count, while "abc" has
// none and is refused. The NUL case gives its length, 18, because a plain literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    ResponseCapture, StatusLine,
    ::testing::Values(
        StatusLineCase{"Ok", "HTTP/1.1 200 OK\r\n", true, 200, "OK"},
        StatusLineCase{"EmptyReason", "HTTP/1.1 204 \r\n", true, 204, ""},
        StatusLineCase{"NoReasonNoBlank", "HTTP/1.1 200\r\n", false, 0, ""},
        StatusLineCase{"Http10", "HTTP/1.0 404 Not Found\r\n", true, 404, "Not Found"},
        StatusLineCase{"DigitThenLetters", "HTTP/1.1 2xx Odd\r\n", true, 2, "Odd"},
        StatusLineCase{"ThreeLetters", "HTTP/1.1 abc Bad\r\n", false, 0, ""},
        StatusLineCase{"TooShort", "HTTP/1.\r\n", false, 0, ""},
        StatusLineCase{"LfOnly", "HTTP/1.1 200 OK\n", true, 200, "OK"},
        StatusLineCase{"LfOnlyNoReasonKeepsLastByte", "HTTP/1.1 301 M\n", true, 301, "M"},
        StatusLineCase{"Http2", "HTTP/2 200 \r\n", true, 200, ""},
        StatusLineCase{"Http3", "HTTP/3 503 \r\n", true, 503, ""},
        StatusLineCase{"BareCrInReason", "HTTP/1.1 200 O\rK\r\n", false, 0, ""},
        StatusLineCase{"NulInReason", std::string("HTTP/1.1 200 O\0K\r\n", 18), false, 0, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ResponseCapture, HeaderLinesReachTheResponseWithoutTheirLineEnd) {
    Capture capture;
    HttpResponse& response = capture.response;
    std::vector<std::string> lines = {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n",
                                      "X-Lf-Only: kept whole\n", "\r\n"};
    for (auto& line : lines) {
        ASSERT_EQ(feed(capture, line), line.size());
    }
    // Kept as bytes while the transfer runs, entries only once it is over.
    EXPECT_TRUE(response.getHeaders().empty());
    finish(capture);
    EXPECT_EQ(response.getHeaders().getHeader("content-type"), "text/plain");
    EXPECT_EQ(response.getHeaders().getHeader("X-Lf-Only"), "kept whole");
    EXPECT_EQ(response.getHeaders().size(), 2u);
}

TEST(ResponseCapture, InterimResponseHeadersAreDropped) {
    Capture capture;
    HttpResponse& response = capture.response;
    for (std::string line : {"HTTP/1.1 100 Continue\r\n", "X-Interim: yes\r\n", "\r\n",
                             "HTTP/1.1 201 Created\r\n", "Location: /new\r\n", "\r\n"}) {
        ASSERT_EQ(feed(capture, line), line.size());
    }
    finish(capture);
    EXPECT_EQ(response.getStatusCode(), 201);
    EXPECT_EQ(response.getReasonPhrase(), "Created");
    EXPECT_FALSE(response.getHeaders().hasHeader("X-Interim"));
    EXPECT_TRUE(response.getHeaders().hasHeader("Location"));
}

TEST(ResponseCapture, OnlyTheBlankLineCompletesAHead) {
    Capture capture;
    feed(capture, "HTTP/1.1 100 Continue\r\n");
    feed(capture, "\r\n");
    EXPECT_TRUE(capture.head.complete);
    feed(capture, "HTTP/1.1 200 OK\r\n");
    // A piece without a line end must not complete the head; the lone "\n" after it does.
    feed(capture, "Content-Le");
    EXPECT_FALSE(capture.head.complete);
    feed(capture, "\n");
    EXPECT_TRUE(capture.head.complete);
}

TEST(ResponseCapture, OtherProtocolStatusLineIsAHeaderLine) {
    Capture capture;
    HttpResponse& response = capture.response;
    std::string line = "ICY 200 OK\r\n";
    EXPECT_EQ(feed(capture, line), line.size());
    EXPECT_EQ(response.getStatusCode(), 0);
}

TEST(ResponseCapture, LinesShorterThanALineEndAreHandled) {
    Capture capture;
    HttpResponse& response = capture.response;
    for (std::string line : {std::string("\n"), std::string("x"), std::string()}) {
        EXPECT_EQ(feed(capture, line), line.size());
    }
    finish(capture);
    EXPECT_TRUE(response.getHeaders().empty());
}

}  // namespace
