#include "curl/transfer/UrlAuthority.hpp"

#include <algorithm>

namespace foundation::httpclient_core::curl {

namespace {

bool equalsIgnoringCase(std::string_view text, std::string_view word) noexcept {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

}  // namespace

std::string lowerCase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

UrlAuthority authorityOf(std::string_view url) noexcept {
    UrlAuthority parts;
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        parts.host = url;
        parts.authority = url;
        return parts;
    }
    parts.scheme = url.substr(0, schemeEnd);
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    parts.authority = authority;
    std::size_t hostEnd = authority.size();
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        hostEnd = close == std::string_view::npos ? authority.size() : close + 1;
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        hostEnd = colon;
    }
    parts.host = authority.substr(0, hostEnd);
    if (hostEnd < authority.size() && authority[hostEnd] == ':') {
        parts.port = authority.substr(hostEnd + 1);
    }
    return parts;
}

std::string UrlAuthority::hostKey() const {
    std::string_view portText = port;
    if (portText.empty()) {
        if (equalsIgnoringCase(scheme, "https")) {
            portText = "443";
        } else if (equalsIgnoringCase(scheme, "http") || scheme.empty()) {
            portText = "80";
        }
    }
    std::string key = lowerCase(host);
    key.reserve(key.size() + 1 + portText.size());
    key.append(":").append(portText);
    return key;
}

}  // namespace foundation::httpclient_core::curl
