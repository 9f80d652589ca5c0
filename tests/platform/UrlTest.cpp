#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/HttpVersion.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpVersion;
using foundation::httpclient_core::URL;

struct Redaction {
    std::string url;
    std::string redacted;
};

void PrintTo(const Redaction& c, std::ostream* out) {
    *out << c.url;
}

class UrlRedaction : public ::testing::TestWithParam<Redaction> {};

TEST_P(UrlRedaction, HidesThePasswordAndNothingElse) {
    const URL url(GetParam().url);
    EXPECT_EQ(url.toAsciiString(), GetParam().url);
    EXPECT_EQ(url.toRedactedString(), GetParam().redacted);
    std::ostringstream out;
    out << url;
    EXPECT_EQ(out.str(), GetParam().redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRedaction,
    ::testing::Values(
        Redaction{"https://alice:s3cret@example.com/path?q=1",
                  "https://alice:***@example.com/path?q=1"},
        Redaction{"http://alice:s3cret@127.0.0.1:8080", "http://alice:***@127.0.0.1:8080"},
        Redaction{"http://alice:@example.com/", "http://alice:***@example.com/"},
        Redaction{"http://:pw@example.com/", "http://:***@example.com/"},
        Redaction{"http://alice:p@ss@example.com/", "http://alice:***@example.com/"},
        Redaction{"http://alice@example.com/", "http://alice@example.com/"},
        Redaction{"http://example.com:80/a:b@c", "http://example.com:80/a:b@c"},
        Redaction{"http://example.com/?u=a:b@c#x:y@z", "http://example.com/?u=a:b@c#x:y@z"},
        Redaction{"http://[::1]:8080/", "http://[::1]:8080/"},
        Redaction{"mailto:alice:pw@example.com", "mailto:alice:pw@example.com"}, Redaction{"", ""},
        Redaction{"http://", "http://"}, Redaction{"http://@", "http://@"}));

TEST(HttpMethod, PrintsTheRequestLineName) {
    const std::pair<HttpMethod, std::string> cases[] = {{HttpMethod::GET, "GET"},
                                                        {HttpMethod::POST, "POST"},
                                                        {HttpMethod::DELETE, "DELETE"},
                                                        {HttpMethod::PUT, "PUT"},
                                                        {HttpMethod::HEAD, "HEAD"},
                                                        {HttpMethod::PATCH, "PATCH"},
                                                        {static_cast<HttpMethod>(42), "UNKNOWN"}};
    for (const auto& [method, name] : cases) {
        std::ostringstream out;
        out << method;
        EXPECT_EQ(out.str(), name);
        EXPECT_EQ(toString(method), name);
    }
}

TEST(HttpVersion, PrintsAsAStatusLineNamesIt) {
    const std::pair<HttpVersion, std::string> cases[] = {
        {HttpVersion::Http1_0, "HTTP/1.0"}, {HttpVersion::Http1_1, "HTTP/1.1"},
        {HttpVersion::Http2, "HTTP/2"},     {HttpVersion::Http3, "HTTP/3"},
        {HttpVersion::Unknown, ""},         {static_cast<HttpVersion>(42), ""}};
    for (const auto& [version, text] : cases) {
        std::ostringstream out;
        out << version;
        EXPECT_EQ(out.str(), text);
        EXPECT_EQ(toString(version), text);
    }
}

}  // namespace
