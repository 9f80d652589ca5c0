/*
 * Converts strictly between UTF-16 and UTF-8 and builds native paths from the result. Each decoder
 * reads one code point at a time, validates it and passes it to the append helper of the other
 * encoding, which checks nothing itself. Malformed input throws, so a caller never receives a
 * partly converted string.
 */
#include <fl/filesystem/detail/PathConversion.hpp>

#include <stdexcept>

namespace fl::filesystem::detail {

namespace {

constexpr bool isHighSurrogate(char32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool isLowSurrogate(char32_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Requires a code point up to 0x10FFFF that is no surrogate. U+20AC takes the three-byte branch
// and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The subtraction leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600 and is
        // written as D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

[[noreturn]] void malformedUtf8() {
    throw std::invalid_argument("malformed UTF-8");
}

}  // namespace

std::string to_utf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c)) {
            // The end test comes first, so a high surrogate in last place is rejected without
            // looking at a following unit.
            if (i + 1 == text.size() || !isLowSurrogate(text[i + 1])) {
                throw std::invalid_argument("malformed UTF-16: unpaired high surrogate");
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (isLowSurrogate(c)) {
            throw std::invalid_argument("malformed UTF-16: unpaired low surrogate");
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string from_utf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
    // the ASCII test.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            minimum = 0x10000;
        } else {
            // A continuation byte in lead position (0x80 to 0xBF) or a byte from 0xF8 up.
            malformedUtf8();
        }
        // Since i is below the size, this subtraction cannot wrap, and the loop below stays inside
        // the text.
        if (text.size() - i < length) {
            malformedUtf8();
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = byteAt(i + k);
            if ((next & 0xC0) != 0x80) {
                malformedUtf8();
            }
            c = (c << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte
        // sequence must reach.
        if (c < minimum || c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c)) {
            malformedUtf8();
        }
        appendUtf16(out, c);
        i += length;
    }
    return out;
}

std::filesystem::path to_filesystem(const std::u16string& path) {
    return std::filesystem::path(to_utf8(path));
}

std::string make_access_form(const std::filesystem::path& path) {
    // Compiles only where the native path string is a std::string, as on POSIX systems.
    return path.native();
}

}  // namespace fl::filesystem::detail
