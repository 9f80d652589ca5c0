#include "curl/transfer/StrictTransportSecurity.hpp"

#include "curl/transfer/UrlAuthority.hpp"

#include <arpa/inet.h>

#include <limits>

namespace foundation::httpclient_core::curl {

namespace {

// libcurl's engine keeps names of at most this many bytes (MAX_HSTS_HOSTLEN).
constexpr std::size_t LONGEST_NAME = 256;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void skipBlanks(std::string_view& text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
}

bool startsWithIgnoringCase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) {
            return false;
        }
    }
    return true;
}

// A decimal number at the start of the text; too large a one is the largest.
bool takeNumber(std::string_view& text, std::int64_t& number) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    number = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        const int digit = text.front() - '0';
        number = number > (largest - digit) / 10 ? largest : number * 10 + digit;
        text.remove_prefix(1);
    }
    return true;
}

}  // namespace

std::optional<StrictTransportSecurity> parseStrictTransportSecurity(std::string_view value) {
    StrictTransportSecurity policy;
    bool gotMaxAge = false;
    bool gotSubDomains = false;
    do {
        skipBlanks(value);
        if (startsWithIgnoringCase(value, "max-age")) {
            if (gotMaxAge) {
                return std::nullopt;
            }
            value.remove_prefix(7);
            skipBlanks(value);
            if (value.empty() || value.front() != '=') {
                return std::nullopt;
            }
            value.remove_prefix(1);
            skipBlanks(value);
            const bool quoted = !value.empty() && value.front() == '"';
            if (quoted) {
                value.remove_prefix(1);
            }
            if (!takeNumber(value, policy.maxAge)) {
                return std::nullopt;
            }
            if (quoted) {
                if (value.empty() || value.front() != '"') {
                    return std::nullopt;
                }
                value.remove_prefix(1);
            }
            gotMaxAge = true;
        } else if (startsWithIgnoringCase(value, "includesubdomains")) {
            if (gotSubDomains) {
                return std::nullopt;
            }
            policy.includeSubDomains = true;
            value.remove_prefix(17);
            gotSubDomains = true;
        } else {
            const std::size_t end = value.find(';');
            value.remove_prefix(end == std::string_view::npos ? value.size() : end);
        }
        skipBlanks(value);
        if (!value.empty() && value.front() == ';') {
            value.remove_prefix(1);
        }
    } while (!value.empty());
    if (!gotMaxAge) {
        return std::nullopt;
    }
    return policy;
}

std::optional<std::string> hstsHostName(std::string_view host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    if (host.empty() || host.size() > LONGEST_NAME || host.front() == '[') {
        return std::nullopt;
    }
    const std::string name = lowerCase(host);
    unsigned char address[16];
    if (inet_pton(AF_INET, name.c_str(), address) == 1 ||
        inet_pton(AF_INET6, name.c_str(), address) == 1) {
        return std::nullopt;
    }
    return name;
}

}  // namespace foundation::httpclient_core::curl
