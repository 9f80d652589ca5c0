#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using foundation::httpclient_core::ClientConfiguration;
using foundation::httpclient_core::HttpHeaders;
using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;

// Reads from the current position to the end through the stream buffer, so whitespace and NUL
// bytes are kept.
std::string readAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// headers is what the request starts with, and expected is the complete set after the body is
// attached, not just the additions.
struct BodyCase {
    std::string label;
    HttpHeaders headers;
    std::string body;
    HttpHeaders expected;
};

void PrintTo(const BodyCase& c, std::ostream* out) {
    *out << c.label;
}

class SetRequestBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SetRequestBody, FramesTheBodyUnlessTheRequestAlreadyDoes) {
    const auto& p = GetParam();
    HttpRequest request(HttpMethod::POST, "http://127.0.0.1/", p.headers);
    request.setRequestBody(p.body);
    ASSERT_TRUE(request.hasRequestBody());
    EXPECT_EQ(request.getHeaders(), p.expected);
    EXPECT_EQ(readAll(request.getRequestBody()), p.body);
    // Resending after a redirect rewinds the body.
    request.getRequestBody().clear();
    // The first read left the position at the end, so without this seek the second would return an
    // empty string.
    request.getRequestBody().seekg(0);
    EXPECT_EQ(readAll(request.getRequestBody()), p.body);
}

// The length counts bytes, so the binary body of a, NUL, CR, LF and 0xFF gives 5. A length already
// given under a lower-case name is recognised and not added again, and chunked framing gets no
// length at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRequestBody,
    ::testing::Values(
        BodyCase{"AddsContentLength",
                 {{"Content-Type", "text/plain"}},
                 "hello",
                 {{"Content-Type", "text/plain"}, {"Content-Length", "5"}}},
        BodyCase{"EmptyBodyHasLengthZero", {}, "", {{"Content-Length", "0"}}},
        BodyCase{"BinaryBytesCount", {}, std::string("a\0\r\n\xFF", 5), {{"Content-Length", "5"}}},
        BodyCase{"KeepsAGivenLength", {{"content-length", "3"}}, "abc", {{"content-length", "3"}}},
        BodyCase{"KeepsChunkedFraming",
                 {{"Transfer-Encoding", "chunked"}},
                 "abc",
                 {{"Transfer-Encoding", "chunked"}}}),
    [](const auto& test) { return test.param.label; });

// The read and seek callbacks of a transfer use the body as libcurl does: its size from a seek
// to the end, reads in chunks, rewinds to where the body started, and a seek that goes nowhere
// valid fails without moving.
TEST(SetRequestBody, SeeksAndReadsInChunksLikeATransfer) {
    HttpRequest request(HttpMethod::PUT, "http://127.0.0.1/");
    request.setRequestBody(std::string("0123456789"));
    std::istream& body = request.getRequestBody();
    body.seekg(0, std::ios_base::end);
    EXPECT_EQ(body.tellg(), std::streampos(10));
    body.seekg(3, std::ios_base::beg);
    char chunk[4] = {};
    body.read(chunk, 4);
    EXPECT_EQ(std::string(chunk, 4), "3456");
    body.seekg(-2, std::ios_base::cur);
    body.read(chunk, 4);
    EXPECT_EQ(std::string(chunk, 4), "5678");
    body.read(chunk, 4);
    EXPECT_EQ(body.gcount(), 1);
    EXPECT_TRUE(body.eof());
    body.clear();
    struct Refused {
        std::streamoff offset;
        std::ios_base::seekdir from;
    };
    for (const Refused& refused :
         {Refused{11, std::ios_base::beg}, Refused{-1, std::ios_base::beg},
          Refused{1, std::ios_base::end}, Refused{-11, std::ios_base::end}}) {
        body.clear();
        body.seekg(4, std::ios_base::beg);
        body.seekg(refused.offset, refused.from);
        EXPECT_TRUE(body.fail()) << refused.offset;
        body.clear();
        EXPECT_EQ(body.tellg(), std::streampos(4)) << refused.offset;
    }
    body.seekg(0, std::ios_base::end);
    body.seekg(-10, std::ios_base::cur);
    EXPECT_EQ(readAll(body), "0123456789");
}

TEST(SetJsonBody, SendsTheTextWithItsLengthAndJsonTypeUnlessTheRequestNamesAType) {
    HttpRequest plain(HttpMethod::POST, "http://127.0.0.1/");
    plain.setJsonBody(R"({"a": 1})");
    EXPECT_EQ(plain.getHeaders(),
              HttpHeaders({{"Content-Length", "8"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(readAll(plain.getRequestBody()), R"({"a": 1})");

    HttpRequest typed(HttpMethod::PATCH, "http://127.0.0.1/",
                      {{"content-type", "application/merge-patch+json"}});
    typed.setJsonBody("{}");
    EXPECT_EQ(typed.getHeaders(), HttpHeaders({{"content-type", "application/merge-patch+json"},
                                               {"Content-Length", "2"}}));
}

struct TokenCase {
    std::string label;
    std::string token;
    bool accepted;
};

void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.label;
}

class SetBearerToken : public ::testing::TestWithParam<TokenCase> {};

// A token is one header value after "Bearer ": whatever could not be read back as that one
// token is refused, and a refused token leaves the request's headers as they were.
TEST_P(SetBearerToken, SetsTheOneAuthorizationHeaderOrRefusesTheToken) {
    const auto& p = GetParam();
    HttpRequest request(HttpMethod::GET, "http://127.0.0.1/",
                        {{"authorization", "Basic YTpi"}, {"Accept", "*/*"}});
    if (!p.accepted) {
        EXPECT_THROW(request.setBearerToken(p.token), std::invalid_argument);
        EXPECT_EQ(request.getHeaders(),
                  HttpHeaders({{"authorization", "Basic YTpi"}, {"Accept", "*/*"}}));
        return;
    }
    request.setBearerToken(p.token);
    EXPECT_EQ(request.getHeaders(),
              HttpHeaders({{"Authorization", "Bearer " + p.token}, {"Accept", "*/*"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetBearerToken,
    ::testing::Values(TokenCase{"Jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", true},
                      TokenCase{"Base64WithPadding", "mF_9.B5f-4.1JqM+/=", true},
                      TokenCase{"AnyVisibleAscii", "a!#$%&'()*,:;<>?@[]^`{|}~\\\"", true},
                      TokenCase{"Empty", "", false}, TokenCase{"Blank", "abc def", false},
                      TokenCase{"Tab", "abc\tdef", false},
                      TokenCase{"LineBreak", "abc\r\nX-Evil: 1", false},
                      TokenCase{"Nul", std::string("abc\0", 4), false},
                      TokenCase{"Delete", "abc\x7f", false},
                      TokenCase{"Utf8", "caf\xC3\xA9", false}),
    [](const auto& test) { return test.param.label; });

// A target stands between two blanks of the request line: one that could split the line is
// refused and the one set before stays; an empty one gives the URL's path back.
TEST(HttpRequestTarget, KeepsATargetOfVisibleAsciiOrRefusesIt) {
    HttpRequest request(HttpMethod::GET, "http://127.0.0.1/");
    for (const std::string target : {"*", "XXX", "http://a.example/x?y=%20", "/a/../b"}) {
        request.setRequestTarget(target);
        EXPECT_EQ(request.getRequestTarget(), target);
    }
    for (const std::string& target :
         {std::string("/a b"), std::string("/a\tb"), std::string("/\r\nX-Evil: 1"),
          std::string("/a\0", 3), std::string("/\x7f"), std::string("/caf\xC3\xA9")}) {
        EXPECT_THROW(request.setRequestTarget(target), std::invalid_argument) << target;
        EXPECT_EQ(request.getRequestTarget(), "/a/../b");
    }
    request.setRequestTarget("");
    EXPECT_EQ(request.getRequestTarget(), "");
}

TEST(HttpRequestProxyHeaders, RefusesFramingHeadersAndKeepsWhatItHad) {
    HttpRequest request(HttpMethod::GET, "http://127.0.0.1/");
    request.setProxyHeaders(HttpHeaders{{"X-Proxy", "p"}});
    for (const std::string name : {"Content-Length", "transfer-encoding"}) {
        EXPECT_THROW(request.setProxyHeaders(HttpHeaders{{"X-Other", "o"}, {name, "1"}}),
                     std::invalid_argument)
            << name;
        EXPECT_EQ(request.getProxyHeaders(), HttpHeaders({{"X-Proxy", "p"}}));
    }
    EXPECT_THROW(request.removeDefaultProxyHeader("Bad Name"), std::invalid_argument);
    request.removeDefaultProxyHeader("User-Agent");
    request.removeDefaultProxyHeader("user-agent");
    EXPECT_EQ(request.getRemovedDefaultProxyHeaders(), std::vector<std::string>{"User-Agent"});
}

TEST(ClientConfiguration, CertificateFileFromUtf8) {
    ClientConfiguration configuration;
    // The two bytes C3 A9 become the single unit U+00E9, while the four-byte sequence becomes
    // U+1D11E, which takes a surrogate pair in UTF-16.
    configuration.setCertificateFileUtf8("/etc/ssl/caf\xC3\xA9/\xF0\x9D\x84\x9E.pem");
    EXPECT_EQ(configuration.certificateFile(), u"/etc/ssl/caf\u00E9/\U0001D11E.pem");
    // C3 opens a two-byte sequence that the string cuts short. The call must throw before storing
    // anything, so the earlier path is still there afterwards.
    EXPECT_THROW(configuration.setCertificateFileUtf8("bad\xC3"), std::invalid_argument);
    EXPECT_EQ(configuration.certificateFile(), u"/etc/ssl/caf\u00E9/\U0001D11E.pem");
}

}  // namespace
