#include <foundation/httpclient_core/HttpHeaders.hpp>

#include <tuple>
#include <utility>

namespace foundation::httpclient_core {

namespace {

constexpr bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) noexcept {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool HttpHeaders::addRawLine(std::string_view line) {
    // Callers hand over the line without its end, but a stray CR LF must not end up in a value.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return false;
    }
    if (isBlank(line.front())) {
        const auto continuation = trimBlanks(line);
        if (entries().empty() || continuation.empty() || !isValidValue(continuation)) {
            return false;
        }
        auto& value = entries().back().second;
        if (!value.empty()) {
            value += ' ';
        }
        value.append(continuation);
        return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto name = line.substr(0, colon);
    const auto value = trimBlanks(line.substr(colon + 1));
    // A value with a bare CR or a NUL is dropped whole: keeping a cut-down value would let a
    // server smuggle a different meaning past whoever reads it.
    if (!isValidName(name) || !isValidValue(value)) {
        return false;
    }
    if (entries().capacity() == 0) {
        // A response head arrives line by line: room for a typical one at once, instead of
        // growing (and moving every entry) at the 1st, 2nd, 4th and 8th line.
        entries().reserve(16);
    }
    // Both texts made where they stay: no temporaries to move in and destroy.
    entries().emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                           std::forward_as_tuple(value));
    return true;
}

}  // namespace foundation::httpclient_core
