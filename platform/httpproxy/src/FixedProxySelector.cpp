/*
 * Answers each URL with the same one-element list holding the stored proxy.
 */
#include <foundation/httpproxy/FixedProxySelector.hpp>

namespace foundation::httpproxy {

std::vector<Proxy> FixedProxySelector::selectProxies(const std::string& /*url*/) const {
    return {proxy_};
}

}  // namespace foundation::httpproxy
