/*
 * Checks the conversion between UTF-16 and UTF-8 against a table of matching pairs, run in both
 * directions, and against ill-formed input in either encoding. The pairs also pass through
 * to_filesystem and make_access_form, which must yield the same UTF-8 bytes. Bad input has to
 * throw std::invalid_argument; a replacement character or a shortened result would fail these
 * tests.
 */
#include <fl/filesystem/detail/PathConversion.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace fl::filesystem::detail;

struct Pair {
    std::string label;
    std::u16string utf16;
    std::string utf8;
};

void PrintTo(const Pair& c, std::ostream* out) {
    *out << c.label;
}

class Utf16AndUtf8 : public ::testing::TestWithParam<Pair> {};

TEST_P(Utf16AndUtf8, ConvertBothWays) {
    const auto& p = GetParam();
    EXPECT_EQ(to_utf8(p.utf16), p.utf8);
    EXPECT_EQ(from_utf8(p.utf8), p.utf16);
    // The path's native string must hold the UTF-8 bytes unaltered, embedded NUL included.
    EXPECT_EQ(to_filesystem(p.utf16).native(), p.utf8);
    EXPECT_EQ(make_access_form(to_filesystem(p.utf16)), p.utf8);
}

// SurrogatePair, worked through: 0x1D11E - 0x10000 = 0xD11E; its upper ten bits, 0x34, give 0xD834
// and its lower ten, 0x11E, give 0xDD1E. U+D7FF and U+E000 lie just outside the surrogate range
// and must pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16AndUtf8,
    ::testing::Values(Pair{"Empty", u"", ""}, Pair{"Ascii", u"/etc/ssl/ca.pem", "/etc/ssl/ca.pem"},
                      Pair{"TwoByte", u"caf\u00E9", "caf\xC3\xA9"},
                      Pair{"ThreeByte", u"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD"},
                      Pair{"SurrogatePair", u"\U0001D11E", "\xF0\x9D\x84\x9E"},
                      Pair{"HighestCodePoint", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                      Pair{"EdgesOfTheSurrogateRange", u"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80"},
                      Pair{"Mixed", u"a/\u00E9/\U0001F600/b", "a/\xC3\xA9/\xF0\x9F\x98\x80/b"},
                      Pair{"EmbeddedNul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& test) { return test.param.label; });

TEST(Utf16, UnpairedSurrogatesAreRefused) {
    const std::u16string cases[] = {
        std::u16string(1, char16_t(0xD834)),                 // high at the end
        std::u16string{char16_t(0xD834), u'x'},              // high before a non-surrogate
        std::u16string{char16_t(0xD834), char16_t(0xD834)},  // high before high
        std::u16string{u'x', char16_t(0xDD1E)},              // lone low
        std::u16string{char16_t(0xDD1E), char16_t(0xD834)},  // pair in the wrong order
    };
    for (const auto& text : cases) {
        EXPECT_THROW(to_utf8(text), std::invalid_argument);
        EXPECT_THROW(to_filesystem(text), std::invalid_argument);
    }
}

// An overlong form spells a character in more bytes than it needs: 0xC0 0xAF carries the bits of
// 0x2F, '/'. Accepting it would give one path several byte spellings. The last two cases start
// with bytes that never occur in UTF-8, whose sequences end at four bytes.
TEST(Utf8, MalformedInputIsRefused) {
    const std::string cases[] = {
        "\x80",              // continuation without a lead
        "\xC3",              // truncated two-byte sequence
        "\xE2\x82",          // truncated three-byte sequence
        "\xC3\x28",          // lead followed by a non-continuation
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong '/' in three bytes
        "\xF0\x82\x82\xAC",  // overlong U+20AC
        "\xED\xA0\x80",      // an encoded high surrogate
        "\xED\xBF\xBF",      // an encoded low surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xFF",
    };
    for (const auto& text : cases) {
        // PrintToString escapes the malformed bytes so that the failure message stays readable.
        EXPECT_THROW(from_utf8(text), std::invalid_argument) << ::testing::PrintToString(text);
    }
}

}  // namespace
