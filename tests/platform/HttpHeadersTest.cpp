#include <foundation/httpclient_core/HttpHeaders.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using foundation::httpclient_core::HttpHeaders;
using Entries = std::vector<std::pair<std::string, std::string>>;

// taken has one flag for each line, true when the line added or extended an entry. expected keeps
// order and repeated names, so two Set-Cookie lines stay two entries.
struct RawLines {
    std::string label;
    std::vector<std::string> lines;
    std::vector<bool> taken;
    Entries expected;
};

void PrintTo(const RawLines& c, std::ostream* out) {
    *out << c.label;
}

class AddRawLine : public ::testing::TestWithParam<RawLines> {};

TEST_P(AddRawLine, ParsesWhatIsWellFormedAndIgnoresTheRest) {
    const auto& p = GetParam();
    HttpHeaders headers;
    std::vector<bool> taken;
    // The lines share one object because a line starting with a blank continues the entry before
    // it; parsed separately, folding could not be tested.
    for (const auto& line : p.lines) {
        taken.push_back(headers.addRawLine(line));
    }
    EXPECT_EQ(taken, p.taken);
    EXPECT_EQ(Entries(headers.begin(), headers.end()), p.expected);
}

// Strings holding a NUL are built with an explicit length, such as 8 for "X-A: a\0b", since the
// literal alone would end at the NUL. A rejected fold leaves the earlier value as it was: "X-A: a"
// followed by a bad continuation still reads "a". The closing lambda turns each label into the
// test's name, so labels must be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddRawLine,
    ::testing::Values(
        RawLines{"WellFormed",
                 {"Content-Type: text/plain", "Set-Cookie: a=1", "Set-Cookie: b=2"},
                 {true, true, true},
                 {{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
        RawLines{"BlanksAroundTheValueAreTrimmed",
                 {"X-A:   padded value \t ", "X-B:value", "X-C:\t\t"},
                 {true, true, true},
                 {{"X-A", "padded value"}, {"X-B", "value"}, {"X-C", ""}}},
        RawLines{"ColonsInTheValueStay",
                 {"Host: example.com:8080"},
                 {true},
                 {{"Host", "example.com:8080"}}},
        RawLines{"EmptyLineEndsAHeadAndIsIgnored", {"X-A: 1", ""}, {true, false}, {{"X-A", "1"}}},
        RawLines{"StatusLinesHaveNoColon", {"HTTP/1.1 200 OK", "HTTP/2 204"}, {false, false}, {}},
        RawLines{"ObsoleteFoldingJoinsWithOneSpace",
                 {"X-Long: first", "   second  ", "\tthird", "X-Next: n"},
                 {true, true, true, true},
                 {{"X-Long", "first second third"}, {"X-Next", "n"}}},
        RawLines{"FoldIntoAnEmptyValue", {"X-A:", " later"}, {true, true}, {{"X-A", "later"}}},
        RawLines{
            "FoldWithoutAHeaderBeforeIt", {" orphan", "X-A: 1"}, {false, true}, {{"X-A", "1"}}},
        RawLines{"BlankOnlyFoldChangesNothing", {"X-A: 1", " \t "}, {true, false}, {{"X-A", "1"}}},
        RawLines{"NamesThatAreNotTokens",
                 {"Bad Name: v", ": no name", "X(A): v", "X-A : v", "Good: v"},
                 {false, false, false, false, true},
                 {{"Good", "v"}}},
        RawLines{"LineEndsThatSlippedThroughAreCut",
                 {"X-A: v\r\n", "X-B: w\r"},
                 {true, true},
                 {{"X-A", "v"}, {"X-B", "w"}}},
        RawLines{"ForbiddenBytesDropTheLine",
                 {std::string("X-A: a\0b", 8), "X-B: a\rb", "X-C: c"},
                 {false, false, true},
                 {{"X-C", "c"}}},
        RawLines{"ForbiddenBytesInAFoldAreDropped",
                 {"X-A: a", std::string(" b\0c", 4)},
                 {true, false},
                 {{"X-A", "a"}}}),
    [](const auto& test) { return test.param.label; });

// The lower-case name is found through the CONTENT_LENGTH constant, and the status line adds no
// entry, hence a size of 1.
TEST(AddRawLine, ResponseHeadersCanBeLookedUpByAnyCase) {
    foundation::httpclient_core::HttpResponse response;
    response.addHeader(std::string_view("content-length: 42"));
    response.addHeader(std::string_view("HTTP/1.1 200 OK"));
    EXPECT_EQ(response.getHeaders().getHeader(HttpHeaders::CONTENT_LENGTH), "42");
    EXPECT_EQ(response.getHeaders().size(), 1u);
}

TEST(GetHeaderOr, GivesTheFirstValueOrTheFallback) {
    const HttpHeaders headers{{"ETag", "\"v1\""}, {"etag", "\"v2\""}, {"X-Empty", ""}};
    EXPECT_EQ(headers.getHeaderOr("etag", "none"), "\"v1\"");
    EXPECT_EQ(headers.getHeaderOr("X-Empty", "none"), "");
    EXPECT_EQ(headers.getHeaderOr("Retry-After", "0"), "0");
    EXPECT_EQ(HttpHeaders().getHeaderOr("ETag", ""), "");
}

}  // namespace
