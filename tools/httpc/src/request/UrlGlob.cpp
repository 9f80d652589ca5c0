#include "httpc/request/UrlGlob.hpp"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace httpc {

namespace {

bool isGlobCharacter(char c) {
    return c == '[' || c == ']' || c == '{' || c == '}' || c == ',';
}

[[noreturn]] void fail(const std::string& what, std::size_t position, const std::string& url) {
    throw UrlGlobError(what + " in URL position " + std::to_string(position + 1) + ":\n" + url +
                       "\n" + std::string(position, ' ') + "^");
}

// "[::1]", "[fe80::1%25eth0]": an address, not a range.
bool isIpv6Literal(std::string_view inside) {
    if (inside.find(':') == std::string_view::npos) {
        return false;
    }
    for (const char c : inside) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.' && c != '%' &&
            std::isalnum(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

bool allDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// The values of "[first-last]" or "[first-last:step]".
std::vector<std::string> rangeValues(std::string_view inside, std::size_t position,
                                     const std::string& url, std::size_t limit) {
    std::string_view span = inside;
    unsigned long long step = 1;
    if (const auto colon = inside.find(':'); colon != std::string_view::npos) {
        const auto stepText = inside.substr(colon + 1);
        if (!allDigits(stepText) || stepText.size() > 9) {
            fail("bad range", position, url);
        }
        step = std::stoull(std::string(stepText));
        span = inside.substr(0, colon);
    }
    const auto dash = span.find('-');
    if (dash == std::string_view::npos || step == 0) {
        fail("bad range", position, url);
    }
    const auto first = span.substr(0, dash);
    const auto last = span.substr(dash + 1);
    std::vector<std::string> values;
    if (first.size() == 1 && last.size() == 1 &&
        std::isalpha(static_cast<unsigned char>(first[0])) &&
        std::isalpha(static_cast<unsigned char>(last[0])) &&
        std::islower(static_cast<unsigned char>(first[0])) ==
            std::islower(static_cast<unsigned char>(last[0]))) {
        if (first[0] > last[0]) {
            fail("bad range", position, url);
        }
        for (int c = static_cast<unsigned char>(first[0]); c <= static_cast<unsigned char>(last[0]);
             c += static_cast<int>(std::min(step, 26ull))) {
            values.emplace_back(1, static_cast<char>(c));
        }
        return values;
    }
    if (!allDigits(first) || !allDigits(last) || first.size() > 18 || last.size() > 18) {
        fail("bad range", position, url);
    }
    const auto from = std::stoull(std::string(first));
    const auto to = std::stoull(std::string(last));
    if (from > to) {
        fail("bad range", position, url);
    }
    if ((to - from) / step + 1 > limit) {
        fail("too many URLs from globbing", position, url);
    }
    const int width = first.size() > 1 && first[0] == '0' ? static_cast<int>(first.size()) : 0;
    for (auto n = from; n <= to; n += step) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%0*llu", width, n);
        values.emplace_back(buffer);
        if (to - n < step) {
            break;
        }
    }
    return values;
}

struct Piece {
    std::string literal;
    std::vector<std::string> values;  // empty: a literal piece
};

std::vector<Piece> parse(const std::string& url, std::size_t limit) {
    std::vector<Piece> pieces(1);
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '\\' && i + 1 < url.size() && isGlobCharacter(url[i + 1])) {
            pieces.back().literal += url[++i];
        } else if (c == '{') {
            Piece set;
            std::string current;
            std::size_t j = i + 1;
            for (; j < url.size() && url[j] != '}'; ++j) {
                if (url[j] == '\\' && j + 1 < url.size() && isGlobCharacter(url[j + 1])) {
                    current += url[++j];
                } else if (url[j] == ',') {
                    set.values.push_back(current);
                    current.clear();
                } else if (url[j] == '{' || url[j] == '[') {
                    fail("nested brace", j, url);
                } else {
                    current += url[j];
                }
            }
            if (j >= url.size()) {
                fail("unmatched brace", i, url);
            }
            if (j == i + 1) {
                fail("empty string within braces", i, url);
            }
            set.values.push_back(current);
            pieces.push_back(std::move(set));
            pieces.emplace_back();
            i = j;
        } else if (c == '[') {
            const auto close = url.find(']', i + 1);
            if (close == std::string::npos) {
                fail("unmatched bracket", i, url);
            }
            const std::string_view inside(url.data() + i + 1, close - i - 1);
            if (isIpv6Literal(inside)) {
                pieces.back().literal += url.substr(i, close - i + 1);
            } else {
                Piece range;
                range.values = rangeValues(inside, i, url, limit);
                pieces.push_back(std::move(range));
                pieces.emplace_back();
            }
            i = close;
        } else if (c == '}' || c == ']') {
            fail(c == '}' ? "unmatched close brace" : "unmatched close bracket", i, url);
        } else {
            pieces.back().literal += c;
        }
    }
    return pieces;
}

}  // namespace

std::vector<GlobbedUrl> expandUrlGlob(const std::string& url, std::size_t limit) {
    const auto pieces = parse(url, limit);
    std::size_t total = 1;
    for (const auto& piece : pieces) {
        if (!piece.values.empty()) {
            if (total > limit / piece.values.size()) {
                throw UrlGlobError("too many URLs from globbing: " + url);
            }
            total *= piece.values.size();
        }
    }
    std::vector<GlobbedUrl> urls;
    urls.reserve(total);
    // An odometer over the patterns, the last one turning fastest.
    std::vector<std::size_t> positions(pieces.size(), 0);
    for (std::size_t n = 0; n < total; ++n) {
        GlobbedUrl globbed;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (pieces[k].values.empty()) {
                globbed.url += pieces[k].literal;
            } else {
                globbed.url += pieces[k].values[positions[k]];
                globbed.values.push_back(pieces[k].values[positions[k]]);
            }
        }
        urls.push_back(std::move(globbed));
        for (std::size_t k = pieces.size(); k-- > 0;) {
            if (pieces[k].values.empty()) {
                continue;
            }
            if (++positions[k] < pieces[k].values.size()) {
                break;
            }
            positions[k] = 0;
        }
    }
    return urls;
}

std::string substituteGlobValues(const std::string& name, const std::vector<std::string>& values) {
    std::string result;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '#' && i + 1 < name.size() &&
            std::isdigit(static_cast<unsigned char>(name[i + 1])) != 0) {
            std::size_t end = i + 1;
            while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])) != 0 &&
                   end - i < 9) {
                ++end;
            }
            const auto index = std::stoul(name.substr(i + 1, end - i - 1));
            if (index >= 1 && index <= values.size()) {
                result += values[index - 1];
                i = end - 1;
                continue;
            }
        }
        result += name[i];
    }
    return result;
}

}  // namespace httpc
