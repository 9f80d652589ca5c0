#include "curl/async/OriginPlacement.hpp"

#include <algorithm>

namespace foundation::httpclient_core::curl {

std::string originOf(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::string(url);
    }
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string key;
    key.reserve(schemeEnd + 3 + authority.size());
    key.append(url.substr(0, schemeEnd)).append("://").append(authority);
    std::transform(key.begin(), key.end(), key.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return key;
}

}  // namespace foundation::httpclient_core::curl
