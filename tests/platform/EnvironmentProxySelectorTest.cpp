#include <foundation/httpproxy/EnvironmentProxySelector.hpp>
#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace {

using foundation::httpproxy::Credentials;
using foundation::httpproxy::EnvironmentProxySelector;
using foundation::httpproxy::FixedProxySelector;
using foundation::httpproxy::Proxy;
using Settings = EnvironmentProxySelector::Settings;

std::optional<Proxy> chosen(const foundation::httpproxy::ProxySelector& selector,
                            const std::string& url) {
    const auto proxies = selector.selectProxies(url);
    if (proxies.empty() || proxies.front() == Proxy::NO_PROXY) {
        return std::nullopt;
    }
    return proxies.front();
}

std::string printed(const std::optional<Proxy>& proxy) {
    std::ostringstream out;
    out << proxy.value_or(Proxy::NO_PROXY);
    return out.str();
}

struct Selection {
    std::string label;
    Settings settings;
    std::string url;
    std::optional<Proxy> expected;  // nullopt: direct
};

void PrintTo(const Selection& c, std::ostream* out) {
    *out << c.label;
}

class EnvironmentSelection : public ::testing::TestWithParam<Selection> {};

TEST_P(EnvironmentSelection, ChoosesLikeCurl) {
    const auto& p = GetParam();
    const EnvironmentProxySelector selector(p.settings);
    const auto proxy = chosen(selector, p.url);
    EXPECT_EQ(proxy, p.expected) << printed(proxy) << " instead of " << printed(p.expected);
}

const Proxy kHttp("http-proxy", 3128);
const Proxy kHttps("https-proxy", 8443);
const Proxy kAll("all-proxy", 1080);
Settings only(std::string noProxy) {
    return Settings{"http-proxy:3128", "https-proxy:8443", "all-proxy", std::move(noProxy)};
}

INSTANTIATE_TEST_SUITE_P(
    BySchemeAndVariable, EnvironmentSelection,
    ::testing::Values(
        Selection{"HttpUsesHttpProxy", only(""), "http://example.com/", kHttp},
        Selection{"HttpsUsesHttpsProxy", only(""), "https://example.com/", kHttps},
        Selection{"SchemeIgnoresCase", only(""), "HTTPS://example.com/", kHttps},
        Selection{"OtherSchemeUsesAllProxy", only(""), "ftp://example.com/", kAll},
        Selection{"AllProxyIsTheFallback", Settings{"", "", "all-proxy", ""},
                  "https://example.com/", kAll},
        Selection{"NothingSetGoesDirect", Settings{}, "http://example.com/", std::nullopt},
        Selection{"OnlyTheOtherSchemeSet", Settings{"", "https-proxy:8443", "", ""},
                  "http://example.com/", std::nullopt},
        Selection{"MalformedProxyCountsAsUnset", Settings{"", "bogus://p:1", "all-proxy", ""},
                  "https://example.com/", kAll},
        Selection{"UrlWithoutSchemeGoesDirect", only(""), "example.com/", std::nullopt},
        Selection{"UrlWithoutHostGoesDirect", only(""), "http:///path", std::nullopt},
        Selection{"UrlWithBadPortGoesDirect", only(""), "http://example.com:99999/", std::nullopt},
        Selection{"UrlWithUnclosedBracketGoesDirect", only(""), "http://[::1/", std::nullopt},
        Selection{"UserInfoInUrlIsNotTheHost", only("example.com"), "http://example.com@other.org/",
                  kHttp}),
    [](const auto& test) { return test.param.label; });

INSTANTIATE_TEST_SUITE_P(
    NoProxy, EnvironmentSelection,
    ::testing::Values(
        Selection{"ExactHost", only("example.com"), "http://example.com/", std::nullopt},
        Selection{"Subdomain", only("example.com"), "http://www.Example.COM/", std::nullopt},
        Selection{"SuffixOnLabelBoundaryOnly", only("example.com"), "http://badexample.com/",
                  kHttp},
        Selection{"LeadingDotMatchesSubdomain", only(".example.com"), "http://a.b.example.com/",
                  std::nullopt},
        Selection{"LeadingDotMatchesTheDomainToo", only(".example.com"), "http://example.com/",
                  std::nullopt},
        Selection{"WildcardLabel", only("*.example.com"), "https://x.example.com/", std::nullopt},
        Selection{"PatternIgnoresCase", only("EXAMPLE.com"), "http://example.COM/", std::nullopt},
        Selection{"TrailingDotOfFqdn", only("example.com"), "http://example.com./", std::nullopt},
        Selection{"StarAlone", only("*"), "https://anything.test/", std::nullopt},
        Selection{"ListWithSpacesAndEmptyEntries", only(" other.org , ,example.com "),
                  "http://example.com/", std::nullopt},
        Selection{"NotInList", only("other.org,localhost"), "http://example.com/", kHttp},
        Selection{"PortMatches", only("example.com:8080"), "http://example.com:8080/",
                  std::nullopt},
        Selection{"PortDiffers", only("example.com:8080"), "http://example.com/", kHttp},
        Selection{"DefaultPortOfScheme", only("example.com:443"), "https://example.com/",
                  std::nullopt},
        Selection{"Ipv4Literal", only("127.0.0.1"), "http://127.0.0.1:5000/", std::nullopt},
        Selection{"Ipv4OtherAddress", only("127.0.0.1"), "http://127.0.0.2/", kHttp},
        Selection{"Ipv4Cidr", only("10.0.0.0/8"), "http://10.200.3.4/", std::nullopt},
        Selection{"Ipv4CidrOutside", only("10.0.0.0/8"), "http://11.0.0.1/", kHttp},
        Selection{"Ipv4CidrOddBits", only("192.168.0.0/23"), "http://192.168.1.9/", std::nullopt},
        Selection{"Ipv4CidrOddBitsOutside", only("192.168.0.0/23"), "http://192.168.2.1/", kHttp},
        Selection{"CidrDoesNotMatchNames", only("10.0.0.0/8"), "http://ten.example/", kHttp},
        Selection{"CidrZeroMatchesAllOfTheFamily", only("0.0.0.0/0"), "http://8.8.8.8/",
                  std::nullopt},
        Selection{"Ipv6Literal", only("::1"), "http://[::1]:8080/", std::nullopt},
        Selection{"Ipv6LiteralOtherSpelling", only("0:0::1"), "http://[::1]/", std::nullopt},
        Selection{"Ipv6BracketedWithPort", only("[::1]:8080"), "http://[::1]:8080/", std::nullopt},
        Selection{"Ipv6BracketedPortDiffers", only("[::1]:8080"), "http://[::1]:8081/", kHttp},
        Selection{"Ipv6Cidr", only("fd00::/8"), "https://[fd12:3456::1]/", std::nullopt},
        Selection{"Ipv6CidrOutside", only("fd00::/8"), "https://[fe80::1]/", kHttps},
        Selection{"FamiliesDoNotMix", only("127.0.0.0/8"), "http://[::1]/", kHttp},
        Selection{"BadEntriesAreSkipped", only("[::1,1.2.3.4/99,host:0,host:x,/,:,example.com"),
                  "http://example.com/", std::nullopt}),
    [](const auto& test) { return test.param.label; });

struct Parse {
    std::string label;
    std::string value;
    std::optional<Proxy> expected;
};

void PrintTo(const Parse& c, std::ostream* out) {
    *out << c.label;
}

class ParseProxy : public ::testing::TestWithParam<Parse> {};

TEST_P(ParseProxy, ReadsTheProxyValue) {
    const auto proxy = EnvironmentProxySelector::parseProxy(GetParam().value);
    EXPECT_EQ(proxy, GetParam().expected) << printed(proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseProxy,
    ::testing::Values(
        Parse{"HostOnlyDefaultsTo1080", "proxy.example", Proxy("proxy.example", 1080)},
        Parse{"HostAndPort", "proxy.example:3128", Proxy("proxy.example", 3128)},
        Parse{"HttpSchemeIsTheDefault", "HTTP://proxy:3128/", Proxy("proxy", 3128)},
        Parse{"HttpsProxyKeepsSchemeAnd443", "https://proxy", Proxy("https://proxy", 443)},
        Parse{"SocksKeepsScheme", "socks5h://proxy:9050", Proxy("socks5h://proxy", 9050)},
        Parse{"UnknownScheme", "gopher://proxy:70", std::nullopt},
        Parse{"EmptyPortMeansDefault", "proxy:", Proxy("proxy", 1080)},
        Parse{"Credentials", "http://alice:secret@proxy:3128",
              Proxy("proxy", 3128, Credentials("alice", "secret"))},
        Parse{"CredentialsArePercentDecoded", "http://dom%5Calice:p%40ss%3Aw%25rd@proxy:3128",
              Proxy("proxy", 3128, Credentials("dom\\alice", "p@ss:w%rd"))},
        Parse{"UnescapedAtInPassword", "alice:p@ss@proxy",
              Proxy("proxy", 1080, Credentials("alice", "p@ss"))},
        Parse{"UserWithoutPassword", "alice@proxy:1", Proxy("proxy", 1, Credentials("alice", ""))},
        Parse{"EmptyUserInfo", "@proxy:1", Proxy("proxy", 1)},
        Parse{"BrokenEscapeStaysLiteral", "a%zz:b%4@proxy",
              Proxy("proxy", 1080, Credentials("a%zz", "b%4"))},
        Parse{"EscapedNulIsRefused", "a%00:b@proxy", std::nullopt},
        Parse{"Ipv6", "http://[::1]:3128", Proxy("[::1]", 3128)},
        Parse{"Ipv6WithoutPort", "[fd00::1]", Proxy("[fd00::1]", 1080)},
        Parse{"Empty", "", std::nullopt}, Parse{"SchemeOnly", "http://", std::nullopt},
        Parse{"PortTooLarge", "proxy:65536", std::nullopt},
        Parse{"PortZero", "proxy:0", std::nullopt},
        Parse{"PortNotANumber", "proxy:80a", std::nullopt},
        Parse{"BlankInHost", "pro xy:80", std::nullopt},
        Parse{"BracketsAroundNonIpv6", "[proxy]:80", std::nullopt},
        Parse{"NulInsideIpv6Literal", std::string("[::\0:1]:80", 10), std::nullopt}),
    [](const auto& test) { return test.param.label; });

TEST(Proxy, PrintsNeverThePassword) {
    const std::pair<Proxy, std::string> cases[] = {
        {Proxy::NO_PROXY, "DIRECT"},
        {Proxy("proxy", 3128), "proxy:3128"},
        {Proxy("proxy", 3128, Credentials("alice", "secret")), "alice@proxy:3128"},
        {Proxy("socks5://proxy", 1080, Credentials("bob", "pw")), "socks5://bob@proxy:1080"}};
    for (const auto& [proxy, text] : cases) {
        EXPECT_EQ(printed(proxy), text);
    }
}

TEST(FixedProxySelector, AnswersItsProxyForEveryUrl) {
    const Proxy proxy("proxy", 8080, Credentials("u", "p"));
    const FixedProxySelector fixed(proxy);
    EXPECT_EQ(fixed.selectProxies("http://a/"), std::vector<Proxy>{proxy});
    EXPECT_EQ(fixed.selectProxies("not a url"), std::vector<Proxy>{proxy});
    EXPECT_EQ(chosen(FixedProxySelector(Proxy::NO_PROXY), "http://a/"), std::nullopt);
}

// The environment constructor, with the variables of each case set and all others unset.
class EnvironmentVariables : public ::testing::Test {
protected:
    static constexpr const char* NAMES[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                            "no_proxy",    "NO_PROXY"};

    void SetUp() override {
        for (const char* name : NAMES) {
            if (const char* value = std::getenv(name)) {
                saved_[name] = value;
            }
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : NAMES) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    std::optional<Proxy> select(const std::map<std::string, std::string>& variables,
                                const std::string& url) {
        for (const char* name : NAMES) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : variables) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        return chosen(EnvironmentProxySelector(), url);
    }

private:
    std::map<std::string, std::string> saved_;
};

TEST_F(EnvironmentVariables, FollowsCurlsNamesAndPrecedence) {
    const Proxy lower("lower", 1);
    const Proxy upper("upper", 2);
    const std::string http = "http://example.com/";
    const std::string https = "https://example.com/";

    EXPECT_EQ(select({{"http_proxy", "lower:1"}}, http), lower);
    EXPECT_EQ(select({{"HTTP_PROXY", "upper:2"}}, http), std::nullopt)
        << "HTTP_PROXY may come from a CGI request header";
    EXPECT_EQ(select({{"HTTPS_PROXY", "upper:2"}}, https), upper);
    EXPECT_EQ(select({{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}}, https), lower);
    EXPECT_EQ(select({{"ALL_PROXY", "upper:2"}}, http), upper);
    EXPECT_EQ(select({{"all_proxy", "lower:1"}, {"ALL_PROXY", "upper:2"}}, https), lower);
    EXPECT_EQ(select({{"https_proxy", ""}, {"HTTPS_PROXY", "upper:2"}}, https), upper)
        << "an empty value counts as unset";
    EXPECT_EQ(select({{"http_proxy", "lower:1"}, {"NO_PROXY", "example.com"}}, http), std::nullopt);
    EXPECT_EQ(
        select({{"http_proxy", "lower:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}},
               http),
        lower)
        << "no_proxy wins over NO_PROXY";
}

TEST(EnvironmentProxySelector, IsExcludedAnswersForTheHost) {
    const EnvironmentProxySelector selector(only("localhost,127.0.0.0/8"));
    EXPECT_TRUE(selector.isExcluded("http://localhost:8080/"));
    EXPECT_TRUE(selector.isExcluded("https://127.1.2.3/"));
    EXPECT_FALSE(selector.isExcluded("http://example.com/"));
    EXPECT_FALSE(selector.isExcluded("garbage"));
}

// Arbitrary text never throws and never picks a proxy for a URL that has no readable host.
TEST(EnvironmentProxySelector, SurvivesArbitraryText) {
    const EnvironmentProxySelector selector(
        Settings{"u:p@[::1]:1", "h:2", "a", "[::1]:8080,10.0.0.0/8,*.test,.x,:"});
    static const char ALPHABET[] = "hpst:/[]@%.:,*0189afAF-_ \t\r\n\0\xFF";
    const std::string alphabet(ALPHABET, sizeof ALPHABET - 1);
    std::mt19937 random(12345);
    for (int i = 0; i < 20000; ++i) {
        const std::size_t length = random() % 40;
        std::string text;
        if (random() % 2 == 0) {
            text = (random() % 2 == 0) ? "http://" : "https://";
        }
        for (std::size_t k = 0; k < length; ++k) {
            text += alphabet[random() % alphabet.size()];
        }
        EXPECT_NO_THROW(selector.selectProxies(text)) << text;
        EXPECT_NO_THROW(EnvironmentProxySelector::parseProxy(text)) << text;
        EXPECT_NO_THROW(EnvironmentProxySelector(Settings{text, text, text, text})
                            .selectProxies("http://" + text));
    }
}

}  // namespace
