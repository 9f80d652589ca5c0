/*
 * Holds name/value pairs in a sequence where a name may occur more than once, and looks names up
 * without regard to ASCII case. The constructor, add and set check both strings before storing
 * them, and throw std::invalid_argument for a pair they refuse. Lookups scan the sequence from the
 * front and share namesEqual, so they agree on which names are the same.
 */
#include <foundation/httpclient_core/NameValueCollection.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace foundation::httpclient_core {

namespace {

constexpr bool isTchar(unsigned char c) noexcept {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// A token character's table: one load per character where the name of every header of every
// response is checked.
struct TcharTable {
    // One entry for each value of an unsigned char, so a lookup by such a value needs no range
    // check.
    bool allowed[256] = {};
    constexpr TcharTable() {
        for (int c = 0; c < 256; ++c) {
            allowed[c] = isTchar(static_cast<unsigned char>(c));
        }
    }
};
constexpr TcharTable tcharTable;

// Bytes outside 'A' to 'Z', those from 0x80 up included, come back unchanged whatever the locale
// is.
constexpr unsigned char asciiLower(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

void validate(std::string_view name, std::string_view value) {
    if (!NameValueCollection::isValidName(name)) {
        throw std::invalid_argument("invalid header name");
    }
    if (!NameValueCollection::isValidValue(value)) {
        throw std::invalid_argument("header value contains CR, LF or NUL");
    }
}

}  // namespace

NameValueCollection::NameValueCollection(std::initializer_list<value_type> entries) {
    entries_.reserve(entries.size());
    for (const auto& [name, value] : entries) {
        add(name, value);
    }
}

void NameValueCollection::add(std::string name, std::string value) {
    // Checked before the strings are moved, so a refused pair leaves the collection as it was.
    validate(name, value);
    append(std::move(name), std::move(value));
}

// Overwrites the first match in place and drops the later ones: set("A", "9") on A:1, b:2, a:3
// leaves A:9, b:2.
void NameValueCollection::set(std::string name, std::string value) {
    validate(name, value);
    auto first = std::find_if(entries_.begin(), entries_.end(),
                              [&](const value_type& e) { return namesEqual(e.first, name); });
    if (first == entries_.end()) {
        append(std::move(name), std::move(value));
        return;
    }
    first->first = std::move(name);
    first->second = std::move(value);
    // The name parameter has been moved from by now, so the comparison uses the stored copy. The
    // erase starts after that element, so the reference stays valid throughout.
    const auto& kept = first->first;
    entries_.erase(std::remove_if(std::next(first), entries_.end(),
                                  [&](const value_type& e) { return namesEqual(e.first, kept); }),
                   entries_.end());
}

std::size_t NameValueCollection::remove(std::string_view name) {
    const auto before = entries_.size();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const value_type& e) { return namesEqual(e.first, name); }),
                   entries_.end());
    return before - entries_.size();
}

bool NameValueCollection::has(std::string_view name) const noexcept {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const value_type& e) { return namesEqual(e.first, name); });
}

// Returns a copy of the first match; an absent name gives std::nullopt, which differs from a
// present name with an empty value.
std::optional<std::string> NameValueCollection::get(std::string_view name) const {
    for (const auto& [n, v] : entries_) {
        if (namesEqual(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::vector<std::string> NameValueCollection::getAll(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : entries_) {
        if (namesEqual(n, name)) {
            values.push_back(v);
        }
    }
    return values;
}

bool NameValueCollection::isValidName(std::string_view name) noexcept {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // A plain char may be signed, so without the cast a byte from 0x80 up could index before
        // the table.
        return tcharTable.allowed[static_cast<unsigned char>(c)];
    });
}

bool NameValueCollection::isValidValue(std::string_view value) noexcept {
    // One pass over the value, eight bytes at a time: this runs for every header of every
    // response. (x - 0x01..) & ~x & 0x80.. is nonzero exactly when a byte of x is zero, so each
    // refused byte is found by making it zero with an exclusive or.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto hasZeroByte = [](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
    const char* p = value.data();
    std::size_t left = value.size();
    for (; left >= sizeof(std::uint64_t);
         left -= sizeof(std::uint64_t), p += sizeof(std::uint64_t)) {
        std::uint64_t word;
        // Copied rather than read through a cast pointer, because p need not be aligned for a
        // 64-bit load.
        std::memcpy(&word, p, sizeof word);
        // Multiplying ones by '\n' (0x0A) puts 0x0A in all eight bytes, so the exclusive or turns
        // a line feed into zero.
        if (hasZeroByte(word) || hasZeroByte(word ^ (ones * '\n')) ||
            hasZeroByte(word ^ (ones * '\r'))) {
            return false;
        }
    }
    // Checks the last zero to seven bytes singly: a 19-byte value takes two words and then three
    // bytes here.
    for (; left > 0; --left, ++p) {
        if (*p == '\r' || *p == '\n' || *p == '\0') {
            return false;
        }
    }
    return true;
}

bool NameValueCollection::namesEqual(std::string_view a, std::string_view b) noexcept {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(static_cast<unsigned char>(x)) ==
                      asciiLower(static_cast<unsigned char>(y));
           });
}

bool operator==(const NameValueCollection& a, const NameValueCollection& b) {
    // Stricter than a lookup: the order of the entries and the case of their names count here.
    return a.entries_ == b.entries_;
}

}  // namespace foundation::httpclient_core
