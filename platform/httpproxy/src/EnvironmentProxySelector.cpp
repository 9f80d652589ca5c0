/*
 * Decides which proxy a URL goes through, from four settings taken from the environment or given
 * by the caller. The constructor parses the three proxy values once and keeps the no_proxy text as
 * it is, to be scanned again for each URL that needs it. selectProxies breaks the URL into a
 * Target, picks the proxy for its scheme and then lets excludedBy overrule that choice. Proxy
 * values and URLs share splitUrl and parseAuthority, so both follow the same host and port rules.
 * The const methods only read the members, so they need no lock.
 */
#include <foundation/httpproxy/EnvironmentProxySelector.hpp>

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace foundation::httpproxy {

namespace {

// Everything here takes arbitrary text (environment values, URLs from consumers) and answers
// "malformed" with an empty optional; nothing throws except on memory exhaustion.

constexpr char asciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        c = asciiLower(c);
    }
    return out;
}

constexpr bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool isAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit; callers must test for -1
// before doing arithmetic with it.
int hexValue(char c) noexcept {
    if (isDigit(c)) {
        return c - '0';
    }
    const char l = asciiLower(c);
    if (l >= 'a' && l <= 'f') {
        return l - 'a' + 10;
    }
    return -1;
}

// Accepts digits only, so a sign or a blank makes the text malformed; leading zeros are allowed,
// and "0080" gives 80.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned max) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value is at most max when it is next multiplied. With max
        // 65535 it never exceeds 655359, and a long run of digits cannot wrap around.
        if (value > max) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::uint16_t> parsePort(std::string_view text) noexcept {
    const auto value = parseDecimal(text, 65535);
    // Port 0 is refused, which leaves 0 free to mean "unknown" in Target::port.
    if (!value || *value == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

bool isValidScheme(std::string_view scheme) noexcept {
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    for (const char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Bytes from 0x80 up are let through, so names written in UTF-8 pass; blanks, control characters,
// '%', ':' and brackets do not.
bool isValidHostName(std::string_view host) noexcept {
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '.' && c != '_' && u < 0x80) {
            return false;
        }
    }
    return true;
}

/// An IP address in network byte order; family AF_INET (4 bytes used) or AF_INET6.
struct IpAddress {
    // Stays 0 until parseIp succeeds; callers compare families before they compare bytes.
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

std::optional<IpAddress> parseIp(std::string_view text) {
    // inet_pton wants a C string; the zone of a link-local IPv6 address plays no part here.
    std::string s(text.substr(0, text.find('%')));
    // inet_pton stops at a NUL, which would let "::\0anything" pass as "::".
    if (s.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    IpAddress address;
    if (inet_pton(AF_INET, s.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (inet_pton(AF_INET6, s.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// Compares the first bits bits of two addresses. Both must be of the same family and bits must not
// exceed its width, 32 or 128; with 0 bits any two addresses match.
bool samePrefix(const IpAddress& a, const IpAddress& b, unsigned bits) noexcept {
    const unsigned whole = bits / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) {
        return false;
    }
    const unsigned rest = bits % 8;
    // Returning here also keeps a full 128-bit comparison, where whole is 16, from indexing past
    // the end of the array.
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

struct Authority {
    // A view into the text given to parseAuthority, still percent-encoded; that text must outlive
    // it.
    std::string_view userInfo;
    bool hasUserInfo = false;
    std::string host;  // without brackets
    bool bracketed = false;
    std::optional<std::uint16_t> port;
};

// Splits "[userinfo@]host[:port]" and refuses the whole text if the host or the port is malformed.
std::optional<Authority> parseAuthority(std::string_view authority) {
    Authority result;
    // The last '@' counts, so "u:p@ss@host" has the user info "u:p@ss" and the host "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        result.userInfo = authority.substr(0, at);
        result.hasUserInfo = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const auto literal = authority.substr(1, close - 1);
        const auto ip = parseIp(literal);
        if (!ip || ip->family != AF_INET6) {
            return std::nullopt;
        }
        // The zone is dropped from the host as well: "[FE80::1%eth0]" gives "fe80::1".
        result.host = lower(literal.substr(0, literal.find('%')));
        result.bracketed = true;
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "::1" leaves
        // an empty host, and "fe80::1" leaves ":1" as the port.
        const auto colon = authority.find(':');
        const auto host = authority.substr(0, colon);
        if (!isValidHostName(host)) {
            return std::nullopt;
        }
        result.host = std::string(host);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
    }
    // "host:" names no port; the default applies, as curl reads it.
    if (hasPort && !portText.empty()) {
        result.port = parsePort(portText);
        if (!result.port) {
            return std::nullopt;
        }
    }
    return result;
}

struct SchemeAndAuthority {
    std::string scheme;  // lower case; empty when the text has none
    // Points into the text given to splitUrl, so it is valid only as long as that text is.
    std::string_view authority;
};

std::optional<SchemeAndAuthority> splitUrl(std::string_view text, bool schemeRequired) {
    SchemeAndAuthority result;
    if (const auto sep = text.find("://"); sep != std::string_view::npos) {
        const auto scheme = text.substr(0, sep);
        if (!isValidScheme(scheme)) {
            return std::nullopt;
        }
        result.scheme = lower(scheme);
        text.remove_prefix(sep + 3);
    } else if (schemeRequired) {
        return std::nullopt;
    }
    // A path, query or fragment is cut off here. A '/', '?' or '#' in a password therefore has to
    // be percent-encoded, or the authority would end there.
    result.authority = text.substr(0, text.find_first_of("/?#"));
    return result;
}

// An incomplete or invalid escape is kept as it stands: "%4" and "%zz" come out unchanged, while
// "%40" becomes "@".
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
        // libcurl takes user name and password as C strings: a NUL would cut them short.
        if (c == '\0') {
            return std::nullopt;
        }
        out += c;
    }
    return out;
}

/// The host and port that no_proxy is matched against.
struct Target {
    std::string scheme;
    std::string host;  // lower case, no brackets, no trailing dot
    std::optional<IpAddress> ip;
    // An entry that names a port cannot match 0, because parsePort never returns it.
    std::uint16_t port = 0;  // 0 when neither given nor known for the scheme
};

std::optional<Target> parseTarget(std::string_view url) {
    const auto split = splitUrl(url, true);
    if (!split) {
        return std::nullopt;
    }
    const auto authority = parseAuthority(split->authority);
    if (!authority) {
        return std::nullopt;
    }
    Target target;
    target.scheme = split->scheme;
    target.host = lower(authority->host);
    if (!authority->bracketed) {
        // "example.com." and "example.com" name the same host, so trailing dots go before
        // matching; a host of dots alone is malformed.
        while (!target.host.empty() && target.host.back() == '.') {
            target.host.pop_back();
        }
        if (target.host.empty()) {
            return std::nullopt;
        }
    }
    target.ip = parseIp(target.host);
    if (authority->bracketed && !target.ip) {
        return std::nullopt;
    }
    if (authority->port) {
        target.port = *authority->port;
    } else if (target.scheme == "http") {
        target.port = 80;
    } else if (target.scheme == "https") {
        target.port = 443;
    }
    return target;
}

// Tests one no_proxy entry, which must not be empty because its first character is read. The port
// is settled first, then the host is tried as a CIDR range, as an address and last as a name. A
// malformed port or range matches nothing.
bool entryMatches(std::string_view entry, const Target& target) {
    if (entry == "*") {
        return true;
    }
    std::string_view hostPart = entry;
    std::optional<std::uint16_t> port;
    if (entry.front() == '[') {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        hostPart = entry.substr(1, close - 1);
        const auto rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':' || !(port = parsePort(rest.substr(1)))) {
                return false;
            }
        }
    } else if (const auto colon = entry.find(':');
               colon != std::string_view::npos &&
               entry.find(':', colon + 1) == std::string_view::npos) {
        // One colon: "host:port". Two or more: an IPv6 address, which has no port unbracketed.
        hostPart = entry.substr(0, colon);
        if (!(port = parsePort(entry.substr(colon + 1)))) {
            return false;
        }
    }
    // An entry without a port applies to every port of the host.
    if (port && *port != target.port) {
        return false;
    }
    if (const auto slash = hostPart.find('/'); slash != std::string_view::npos) {
        const auto network = parseIp(hostPart.substr(0, slash));
        if (!network || !target.ip || network->family != target.ip->family) {
            return false;
        }
        const auto bits = parseDecimal(hostPart.substr(slash + 1), 128);
        // parseDecimal allows up to 128 for both families, so the IPv4 limit is applied here; it
        // also meets the precondition of samePrefix.
        if (!bits || *bits > (network->family == AF_INET ? 32u : 128u)) {
            return false;
        }
        return samePrefix(*network, *target.ip, *bits);
    }
    // Addresses are compared as bytes, so "0:0:0:0:0:0:0:1" matches "::1" although the texts
    // differ. An entry that is an address is never tried as a name.
    if (const auto address = parseIp(hostPart)) {
        return target.ip && address->family == target.ip->family &&
               samePrefix(*address, *target.ip, address->family == AF_INET ? 32 : 128);
    }
    std::string pattern = lower(hostPart);
    // "*.example.com", ".example.com" and "example.com" all become the same pattern, so each
    // covers the domain itself and its subdomains.
    if (pattern.rfind("*.", 0) == 0) {
        pattern.erase(0, 2);
    } else if (!pattern.empty() && pattern.front() == '.') {
        pattern.erase(0, 1);
    }
    while (!pattern.empty() && pattern.back() == '.') {
        pattern.pop_back();
    }
    if (pattern.empty()) {
        return false;
    }
    const auto& host = target.host;
    if (host == pattern) {
        return true;
    }
    // The character before the suffix must be a dot. With the pattern "example.com",
    // "api.example.com" has one at index 3 and matches, while "badexample.com" has 'd' at index 2
    // and does not. The size test comes first so that neither subtraction can wrap around.
    return host.size() > pattern.size() &&
           host.compare(host.size() - pattern.size(), pattern.size(), pattern) == 0 &&
           host[host.size() - pattern.size() - 1] == '.';
}

bool excludedBy(std::string_view noProxy, const Target& target) {
    constexpr std::string_view separators = ", \t";
    std::size_t pos = 0;
    while (pos < noProxy.size()) {
        // Skips a whole run of separators, so "a, ,b" yields just "a" and "b" and entryMatches
        // never gets an empty entry.
        const auto begin = noProxy.find_first_not_of(separators, pos);
        if (begin == std::string_view::npos) {
            break;
        }
        auto end = noProxy.find_first_of(separators, begin);
        if (end == std::string_view::npos) {
            end = noProxy.size();
        }
        if (entryMatches(noProxy.substr(begin, end - begin), target)) {
            return true;
        }
        pos = end;
    }
    return false;
}

// A variable that is set but empty is passed over like an unset one, so the next name still gets
// its turn. The value is copied into the result, so later changes to the environment do not affect
// it.
std::string firstSetVariable(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace

// The values fill Settings by position, so their order must follow its fields; all four are
// strings, and a swap would still compile.
EnvironmentProxySelector::EnvironmentProxySelector()
    : EnvironmentProxySelector(Settings{
          // Only the lower-case http_proxy: a CGI server sets HTTP_PROXY from the request's
          // "Proxy:" header, which would let any client pick the proxy.
          firstSetVariable({"http_proxy"}),
          firstSetVariable({"https_proxy", "HTTPS_PROXY"}),
          firstSetVariable({"all_proxy", "ALL_PROXY"}),
          firstSetVariable({"no_proxy", "NO_PROXY"}),
      }) {}

// The argument has been moved from once settings_ is built, so the parses read settings_, which
// must stay declared before the three proxies.
EnvironmentProxySelector::EnvironmentProxySelector(Settings settings)
    : settings_(std::move(settings)),
      http_(parseProxy(settings_.httpProxy)),
      https_(parseProxy(settings_.httpsProxy)),
      all_(parseProxy(settings_.allProxy)) {}

std::optional<Proxy> EnvironmentProxySelector::parseProxy(const std::string& value) {
    const auto split = splitUrl(value, false);
    if (!split || split->authority.empty()) {
        return std::nullopt;
    }
    std::string prefix;
    std::uint16_t defaultPort = 1080;
    if (split->scheme == "https") {
        prefix = "https://";
        defaultPort = 443;
    } else if (split->scheme == "socks4" || split->scheme == "socks4a" ||
               split->scheme == "socks5" || split->scheme == "socks5h") {
        prefix = split->scheme + "://";
    } else if (!split->scheme.empty() && split->scheme != "http") {
        return std::nullopt;
    }
    const auto authority = parseAuthority(split->authority);
    if (!authority) {
        return std::nullopt;
    }
    std::string host =
        prefix + (authority->bracketed ? "[" + authority->host + "]" : authority->host);
    const std::uint16_t port = authority->port.value_or(defaultPort);
    if (!authority->hasUserInfo || authority->userInfo.empty()) {
        return Proxy(std::move(host), port);
    }
    const auto colon = authority->userInfo.find(':');
    // Split at the first colon before decoding, so a user name can hold a colon written as "%3A".
    // Without a colon the password is empty.
    auto user = percentDecode(authority->userInfo.substr(0, colon));
    auto password = colon == std::string_view::npos
                        ? std::optional<std::string>(std::string())
                        : percentDecode(authority->userInfo.substr(colon + 1));
    if (!user || !password) {
        return std::nullopt;
    }
    return Proxy(std::move(host), port, Credentials(std::move(*user), std::move(*password)));
}

bool EnvironmentProxySelector::isExcluded(const std::string& url) const {
    const auto target = parseTarget(url);
    return target && excludedBy(settings_.noProxy, *target);
}

std::vector<Proxy> EnvironmentProxySelector::selectProxies(const std::string& url) const {
    // Without any proxy variable every URL goes direct: no need to read it (the usual case,
    // asked on every request).
    if (!http_ && !https_ && !all_) {
        return {Proxy::NO_PROXY};
    }
    const auto target = parseTarget(url);
    if (!target) {
        return {Proxy::NO_PROXY};
    }
    // Points at the stored optional to avoid a copy. all_ serves other schemes too, and also http
    // or https when their own value is unset or malformed.
    const std::optional<Proxy>* proxy = &all_;
    if (target->scheme == "http" && http_) {
        proxy = &http_;
    } else if (target->scheme == "https" && https_) {
        proxy = &https_;
    }
    // Testing the proxy first skips the scan of the no_proxy list when the URL would go direct
    // anyway.
    if (!*proxy || excludedBy(settings_.noProxy, *target)) {
        return {Proxy::NO_PROXY};
    }
    return {**proxy};
}

}  // namespace foundation::httpproxy
