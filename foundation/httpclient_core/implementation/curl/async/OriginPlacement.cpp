#include "curl/async/OriginPlacement.hpp"

#include "curl/transfer/UrlAuthority.hpp"

namespace foundation::httpclient_core::curl {

std::string originOf(std::string_view url) {
    const UrlAuthority parts = authorityOf(url);
    if (parts.scheme.empty() && parts.authority.size() == url.size()) {
        return std::string(url);
    }
    std::string key;
    key.reserve(parts.scheme.size() + 3 + parts.authority.size());
    key.append(parts.scheme).append("://").append(parts.authority);
    return lowerCase(key);
}

}  // namespace foundation::httpclient_core::curl
