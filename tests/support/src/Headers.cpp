/*
 * Keeps header fields as a list in arrival order, repeated names included, and looks them up by
 * comparing names without regard to ASCII case. Lookups scan the list from the front, and the free
 * functions for comparing text and finding list tokens serve other code as well.
 */
#include "testsupport/Headers.hpp"

#include <algorithm>

namespace testsupport {

namespace {

// Handles ASCII letters alone, so the result does not depend on the locale.
char lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    // The size check comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Compares whole list items, so "close" is found in "keep-alive, Close" but not in "closed". An
// empty value contains no token.
bool hasToken(std::string_view headerValue, std::string_view token) noexcept {
    while (!headerValue.empty()) {
        const auto comma = headerValue.find(',');
        // Without a comma, substr takes all that is left, which is the last item.
        if (equalsIgnoreCase(trim(headerValue.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        headerValue.remove_prefix(comma + 1);
    }
    return false;
}

void Headers::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

// Removes every field with this name; without a match nothing changes.
void Headers::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                  fields_.end());
}

bool Headers::has(std::string_view name) const {
    return count(name) > 0;
}

std::size_t Headers::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(fields_.begin(), fields_.end(),
                      [&](const Field& f) { return equalsIgnoreCase(f.first, name); }));
}

// Returns the first match when a name is repeated; getAll() returns the values of all of them in
// order.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& field : fields_) {
        if (equalsIgnoreCase(field.first, name)) {
            return field.second;
        }
    }
    return std::nullopt;
}

std::vector<std::string> Headers::getAll(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& field : fields_) {
        if (equalsIgnoreCase(field.first, name)) {
            values.push_back(field.second);
        }
    }
    return values;
}

}  // namespace testsupport
