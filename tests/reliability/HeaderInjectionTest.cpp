// A CR or LF in a request header would let a caller's data start a header line of its own, or
// a second request. The header collection refuses such names and values, so nothing is sent.
#include "FaultSupport.hpp"

#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace reliability {
namespace {

// Tries eight malformed header names and values against four ways of filling a header collection,
// and expects std::invalid_argument from each. The request that refused them is then sent as it
// stands, and the server's record shows what reached the wire: one connection, one request, and no
// trace of the refused data.
struct Injection {
    std::string name;
    std::string header;
    std::string value;
};

void PrintTo(const Injection& c, std::ostream* out) {
    *out << c.name;
}

class HeaderInjectionTest : public ::testing::TestWithParam<Injection> {};

TEST_P(HeaderInjectionTest, IsRefusedBeforeAnythingIsSent) {
    const Injection& c = GetParam();
    testsupport::ScriptedHttpServer server;
    curl::CurlHttpClient client(oneHandle());

    HttpRequest request(HttpMethod::GET, server.url("/"));
    EXPECT_THROW(request.addHeader(c.header, c.value), std::invalid_argument);
    EXPECT_THROW(request.getHeaders().setHeader(c.header, c.value), std::invalid_argument);
    EXPECT_THROW(HttpHeaders({{c.header, c.value}}), std::invalid_argument);
    HttpHeaders headers;
    EXPECT_THROW(headers.addHeader(c.header, c.value), std::invalid_argument);
    // Both refused calls on this request must leave nothing behind, not even a shortened or
    // cleaned-up entry.
    EXPECT_TRUE(request.getHeaders().empty());

    EXPECT_EQ(client.makeRequest(std::move(request)).getStatusCode(), 200);
    ASSERT_EQ(server.requestCount(), 1u);
    // Each case carries the word "Injected" in its name or value, so this one search serves them
    // all.
    EXPECT_EQ(server.requests()[0].rawHead.find("Injected"), std::string::npos);
    EXPECT_EQ(server.connectionCount(), 1u);
}

// The explicit length 13 keeps the NUL inside the last value: "a", the NUL and the eleven
// characters of "Injected: 1". Built from the bare literal, the string would end at "a", a
// harmless value. The lambda turns each name into a test name, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Reliability, HeaderInjectionTest,
    ::testing::Values(Injection{"CrLfInValue", "X-Note", "a\r\nInjected: 1"},
                      Injection{"LfInValue", "X-Note", "a\nInjected: 1"},
                      Injection{"CrInValue", "X-Note", "a\rInjected: 1"},
                      Injection{"SecondRequestInValue", "X-Note",
                                "a\r\n\r\nGET /Injected HTTP/1.1\r\nHost: x\r\n\r\n"},
                      Injection{"CrLfInName", "X-Note\r\nInjected", "1"},
                      Injection{"LfInName", "Injected\n", "1"},
                      Injection{"CrAtEndOfName", "Injected\r", "1"},
                      Injection{"NulInValue", "X-Note", std::string("a\0Injected: 1", 13)}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace reliability
