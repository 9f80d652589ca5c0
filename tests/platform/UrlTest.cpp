#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/HttpVersion.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <curl/curl.h>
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

struct QueryCase {
    std::string url;
    URL::QueryParameters parameters;
    std::string expected;
};

void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.url << " + " << c.parameters.size() << " parameters";
}

class UrlWithQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(UrlWithQuery, AppendsEncodedParametersBeforeTheFragment) {
    const URL url(GetParam().url);
    EXPECT_EQ(url.withQuery(GetParam().parameters).toAsciiString(), GetParam().expected);
    EXPECT_EQ(url.toAsciiString(), GetParam().url);  // a copy: the original stays
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlWithQuery,
    ::testing::Values(
        QueryCase{"http://h/p", {{"q", "two words"}}, "http://h/p?q=two%20words"},
        QueryCase{"http://h/p", {{"a", "1"}, {"b", "2"}}, "http://h/p?a=1&b=2"},
        QueryCase{"http://h/p?x=1", {{"a", "1"}}, "http://h/p?x=1&a=1"},
        QueryCase{"http://h/p?", {{"a", "1"}}, "http://h/p?a=1"},
        QueryCase{"http://h/p?x=1&", {{"a", "1"}}, "http://h/p?x=1&a=1"},
        QueryCase{"http://h/p#top", {{"a", "1"}}, "http://h/p?a=1#top"},
        QueryCase{"http://h/p?x#a?b", {{"a", "1"}}, "http://h/p?x&a=1#a?b"},
        QueryCase{"http://h", {{"k", "v"}}, "http://h?k=v"},
        QueryCase{"http://h/", {{"a&b=c", "d=e&f"}}, "http://h/?a%26b%3Dc=d%3De%26f"},
        QueryCase{"http://h/", {{"", ""}}, "http://h/?="},
        QueryCase{"http://h/", {{"path", "/a/b?c#d"}}, "http://h/?path=%2Fa%2Fb%3Fc%23d"},
        QueryCase{
            "http://h/", {{"plus", "1+1"}, {"pct", "100%"}}, "http://h/?plus=1%2B1&pct=100%25"},
        QueryCase{"http://h/", {{"name", "J\xc3\xbcrgen"}}, "http://h/?name=J%C3%BCrgen"},
        QueryCase{"http://h/", {{"nul", std::string("a\0b", 3)}}, "http://h/?nul=a%00b"},
        QueryCase{"http://h/p?x=1", {}, "http://h/p?x=1"}));

// The one scan of a user-info that redaction, the trace and the request setup share: the
// authority ends at '/', '?' or '#', and its last '@' ends the user-info.
TEST(UrlUserInfo, IsFoundUpToTheLastAtSignOfTheAuthority) {
    constexpr auto none = std::string_view::npos;
    struct Case {
        const char* text;
        bool found;
        std::size_t colon;
        std::size_t at;
    };
    const Case cases[] = {
        {"http://h/", false, 0, 0},
        {"http://bob@h/", true, none, 10},
        {"http://bob:pw@h/", true, 10, 13},
        {"http://bob:p@w@h/", true, 10, 14},
        {"http://bob:pw@h:80/x@y", true, 10, 13},
        {"http://h/p@q", false, 0, 0},
        {"http://h?u:p@q", false, 0, 0},
        {"http://h#u:p@q", false, 0, 0},
        {"http://bob@h:pw/", true, none, 10},
        {"http://", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto found = URL::findUserInfo(c.text, 7);
        ASSERT_EQ(found.has_value(), c.found) << c.text;
        if (found) {
            EXPECT_EQ(found->colon, c.colon) << c.text;
            EXPECT_EQ(found->at, c.at) << c.text;
        }
    }
    EXPECT_FALSE(URL::findUserInfo("ab", 3));
}

TEST(UrlEncode, KeepsOnlyTheUnreservedCharacters) {
    EXPECT_EQ(URL::encode(""), "");
    EXPECT_EQ(URL::encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(URL::encode(" !\"#$&'()*+,/:;=?@[]"),
              "%20%21%22%23%24%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
    EXPECT_EQ(URL::encode("\x7f\x80\xff"), "%7F%80%FF");
}

// libcurl's own encoder is the reference: every byte value encodes as it does.
TEST(UrlEncode, AgreesWithLibcurlOnEveryByte) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    char* reference = curl_easy_escape(nullptr, all.data(), static_cast<int>(all.size()));
    ASSERT_NE(reference, nullptr);
    const std::string expected(reference);
    curl_free(reference);
    EXPECT_EQ(URL::encode(all), expected);
}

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

TEST(HttpMethod, IsReadBackFromItsExactName) {
    for (const HttpMethod method : {HttpMethod::GET, HttpMethod::POST, HttpMethod::DELETE,
                                    HttpMethod::PUT, HttpMethod::HEAD, HttpMethod::PATCH}) {
        EXPECT_EQ(foundation::httpclient_core::fromString(toString(method)), method);
    }
    for (const char* other : {"get", "UNKNOWN", "", "GET ", "OPTIONS"}) {
        EXPECT_EQ(foundation::httpclient_core::fromString(other), std::nullopt) << other;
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
