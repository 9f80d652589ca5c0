#include "httpc/request/UrlGlob.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using httpc::expandUrlGlob;
using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::string> urlsOf(const std::string& glob) {
    std::vector<std::string> urls;
    for (const auto& globbed : expandUrlGlob(glob)) {
        urls.push_back(globbed.url);
    }
    return urls;
}

struct GlobCase {
    std::string name;
    std::string glob;
    std::vector<std::string> urls;
};

class ExpandsTest : public testing::TestWithParam<GlobCase> {};

TEST_P(ExpandsTest, AsCurlDoes) {
    EXPECT_EQ(urlsOf(GetParam().glob), GetParam().urls);
}

INSTANTIATE_TEST_SUITE_P(
    UrlGlob, ExpandsTest,
    testing::Values(
        GlobCase{"NoPattern", "http://h/a?q=1#f", {"http://h/a?q=1#f"}},
        GlobCase{"Set", "http://h/{a,bb,}", {"http://h/a", "http://h/bb", "http://h/"}},
        GlobCase{"NumbersPaddedLikeTheFirst", "h/[08-11]", {"h/08", "h/09", "h/10", "h/11"}},
        GlobCase{"NumbersWithAStep", "h/[1-10:4]", {"h/1", "h/5", "h/9"}},
        GlobCase{"Letters", "h/[x-z]", {"h/x", "h/y", "h/z"}},
        GlobCase{"LastPatternTurnsFastest", "h/{a,b}[1-2]", {"h/a1", "h/a2", "h/b1", "h/b2"}},
        GlobCase{"EscapedIsLiteral", "h/\\{a,b\\}\\[1\\]", {"h/{a,b}[1]"}},
        GlobCase{"Ipv6AddressIsNoRange",
                 "http://[::1]:8080/[1-2]",
                 {"http://[::1]:8080/1", "http://[::1]:8080/2"}}),
    [](const testing::TestParamInfo<GlobCase>& test) { return test.param.name; });

struct BadGlobCase {
    std::string name;
    std::string glob;
    std::string message;
};

class RefusesTest : public testing::TestWithParam<BadGlobCase> {};

TEST_P(RefusesTest, WithThePosition) {
    try {
        expandUrlGlob(GetParam().glob);
        FAIL() << "expanded";
    } catch (const httpc::UrlGlobError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    UrlGlob, RefusesTest,
    testing::Values(BadGlobCase{"UnmatchedBrace", "h/{a,b", "unmatched brace in URL position 3"},
                    BadGlobCase{"UnmatchedBracket", "h/[1-", "unmatched bracket"},
                    BadGlobCase{"StrayClose", "h/a}", "unmatched close brace"},
                    BadGlobCase{"Nested", "h/{a,{b}}", "nested brace"},
                    BadGlobCase{"EmptyBraces", "h/{}", "empty string within braces"},
                    BadGlobCase{"Backwards", "h/[9-1]", "bad range"},
                    BadGlobCase{"ZeroStep", "h/[1-9:0]", "bad range"},
                    BadGlobCase{"MixedKinds", "h/[a-9]", "bad range"},
                    BadGlobCase{"TooMany", "h/[1-1000000][1-1000000]", "too many URLs"}),
    [](const testing::TestParamInfo<BadGlobCase>& test) { return test.param.name; });

TEST(UrlGlob, OutputNamesTakeThePatternsValues) {
    const auto globbed = expandUrlGlob("h/{a,b}/[1-2]");
    ASSERT_EQ(globbed.size(), 4u);
    EXPECT_THAT(globbed[2].values, ElementsAre("b", "1"));
    EXPECT_EQ(httpc::substituteGlobValues("out_#2_#1_#3.txt#", globbed[2].values),
              "out_1_b_#3.txt#");
}

}  // namespace
