/*
 * Pins down how a header collection treats names and values: lookup folds ASCII case, entries keep
 * their order and spelling, duplicates stay until set or remove touches them, and malformed input
 * throws. Most tests flatten the collection with entriesOf and compare the whole sequence. A
 * parameterized suite then sends each refused pair through the collection's add, set and
 * constructor and through the two HttpHeaders setters, checking that nothing was stored.
 */
#include <foundation/httpclient_core/HttpHeaders.hpp>
#include <foundation/httpclient_core/NameValueCollection.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using foundation::httpclient_core::HttpHeaders;
using foundation::httpclient_core::NameValueCollection;
using Entries = std::vector<std::pair<std::string, std::string>>;
using ::testing::ElementsAre;

// Comparing the full sequence also catches a changed order or a rewritten name, which a
// case-insensitive lookup would hide.
Entries entriesOf(const NameValueCollection& c) {
    return Entries(c.begin(), c.end());
}

TEST(NameValueCollection, LookupIgnoresCaseAndKeepsInsertionOrder) {
    NameValueCollection c{{"Accept", "text/html"}, {"X-Trace", "1"}, {"accept", "*/*"}};
    // A name that is already present under another spelling still gets a new entry at the end; get
    // keeps returning the first one.
    c.add("ACCEPT", "image/png");

    EXPECT_TRUE(c.has("aCcEpT"));
    EXPECT_EQ(c.get("ACCEPT"), "text/html");
    EXPECT_THAT(c.getAll("accept"), ElementsAre("text/html", "*/*", "image/png"));
    EXPECT_FALSE(c.has("Accept-Encoding"));
    EXPECT_EQ(c.get("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(entriesOf(c), (Entries{{"Accept", "text/html"},
                                     {"X-Trace", "1"},
                                     {"accept", "*/*"},
                                     {"ACCEPT", "image/png"}}));
}

TEST(NameValueCollection, CaseFoldingIsAsciiOnly) {
    EXPECT_TRUE(NameValueCollection::namesEqual("Content-TYPE", "content-type"));
    EXPECT_FALSE(NameValueCollection::namesEqual("X-A", "X-AB"));
    // '@' and '`' sit next to 'A' and 'a'; a sloppy fold would merge them.
    EXPECT_FALSE(NameValueCollection::namesEqual("@", "`"));
    // These are the UTF-8 forms of an umlaut in upper and lower case. The second bytes, 0x84 and
    // 0xA4, differ by 0x20 just as ASCII cases do, so a fold reaching beyond A to Z would merge
    // them.
    EXPECT_FALSE(NameValueCollection::namesEqual("\xC3\x84", "\xC3\xA4"));
}

TEST(NameValueCollection, SetReplacesAllAtThePositionOfTheFirst) {
    NameValueCollection c{{"A", "1"}, {"B", "2"}, {"a", "3"}, {"C", "4"}, {"A", "5"}};
    // The entry at index 0 takes the new value and also the new spelling "a"; those at 2 and 4 go,
    // and B and C keep their order.
    c.set("a", "new");
    EXPECT_EQ(entriesOf(c), (Entries{{"a", "new"}, {"B", "2"}, {"C", "4"}}));

    c.set("D", "appended");
    EXPECT_EQ(entriesOf(c), (Entries{{"a", "new"}, {"B", "2"}, {"C", "4"}, {"D", "appended"}}));
}

TEST(NameValueCollection, RemoveTakesEveryEntryOfTheNameAndCountsThem) {
    NameValueCollection c{{"A", "1"}, {"B", "2"}, {"a", "3"}};
    EXPECT_EQ(c.remove("A"), 2u);
    // Removing an absent name is no error, just a count of zero.
    EXPECT_EQ(c.remove("A"), 0u);
    EXPECT_EQ(entriesOf(c), (Entries{{"B", "2"}}));
}

TEST(NameValueCollection, AcceptsEveryTokenCharacter) {
    const std::string allTchars =
        "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    NameValueCollection c;
    // Values are freer than names: tab, colon, space and bytes above 0x7F are accepted.
    EXPECT_NO_THROW(c.add(allTchars, "value with\ttab, colon: and \x80\xFF bytes"));
    EXPECT_EQ(c.size(), 1u);
}

// The value check looks at several bytes at once: a refused byte is found at every position
// of a long value, and the bytes next to the refused ones (and high bytes) pass everywhere.
TEST(NameValueCollection, ValueCheckAtEveryPosition) {
    // 37 is 32 + 5, so blocks of 4, 8, 16 or 32 bytes all leave a tail, and the loop visits both
    // the blocks and that tail.
    const std::string base(37, 'v');
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (const char refused : {'\0', '\n', '\r'}) {
            std::string value = base;
            value[at] = refused;
            EXPECT_FALSE(NameValueCollection::isValidValue(value))
                << "byte " << int(refused) << " at " << at;
        }
        // 0x01 borders NUL, 0x09 and 0x0b border LF, 0x0c and 0x0e border CR; 0x80, 0x8a and 0x8d
        // are the refused bytes with the high bit set, which a check that masks that bit would
        // confuse.
        for (const char neighbour :
             {'\x01', '\t', '\x0b', '\x0c', '\x0e', '\x7f', '\x80', '\x8a', '\x8d', '\xff'}) {
            std::string value = base;
            value[at] = neighbour;
            // Next to a run of the same byte too, where a borrow would carry between bytes.
            if (at + 1 < value.size()) {
                value[at + 1] = '\x01';
            }
            EXPECT_TRUE(NameValueCollection::isValidValue(value))
                << "byte " << int(static_cast<unsigned char>(neighbour)) << " at " << at;
        }
    }
    EXPECT_TRUE(NameValueCollection::isValidValue(""));
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct Refused {
    std::string label;
    std::string name;
    std::string value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refused; otherwise failures print the raw bytes of the struct.
void PrintTo(const Refused& r, std::ostream* out) {
    *out << r.label;
}

class NameValueCollectionRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(NameValueCollectionRefuses, InjectionAndBadNamesInEveryEntryPoint) {
    const auto& p = GetParam();
    // The bad values come with the name already present, so that set() has one to replace.
    NameValueCollection c{{"X-A", "kept"}};
    EXPECT_THROW(c.add(p.name, p.value), std::invalid_argument);
    EXPECT_THROW(c.set(p.name, p.value), std::invalid_argument);
    // Checked after both throwing calls: set must validate before it drops the old entry, or
    // "kept" would be lost.
    EXPECT_EQ(entriesOf(c), (Entries{{"X-A", "kept"}}));
    // The extra parentheses stop the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_THROW((NameValueCollection{{p.name, p.value}}), std::invalid_argument);
    HttpHeaders headers;
    EXPECT_THROW(headers.addHeader(p.name, p.value), std::invalid_argument);
    EXPECT_THROW(headers.setHeader(p.name, p.value), std::invalid_argument);
    EXPECT_TRUE(headers.empty());
}

// The NUL cases give an explicit length, because a string built from the bare literal would stop
// at the NUL: "a\0b" would shrink to "a" and be accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameValueCollectionRefuses,
    ::testing::Values(Refused{"ValueWithCrLf", "X-A", "a\r\nInjected: yes"},
                      Refused{"ValueWithLf", "X-A", "a\nb"}, Refused{"ValueWithCr", "X-A", "a\rb"},
                      Refused{"ValueWithNul", "X-A", std::string("a\0b", 3)},
                      Refused{"EmptyName", "", "v"}, Refused{"NameWithSpace", "X A", "v"},
                      Refused{"NameWithColon", "X:A", "v"}, Refused{"NameWithCrLf", "X\r\nY", "v"},
                      Refused{"NameWithNul", std::string("X\0", 2), "v"},
                      Refused{"NameWithSeparator", "X(A)", "v"},
                      Refused{"NameWithHighByte", "X\xC3\xA4", "v"}),
    [](const auto& test) { return test.param.label; });

}  // namespace
