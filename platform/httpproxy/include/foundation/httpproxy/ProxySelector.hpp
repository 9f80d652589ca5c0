#pragma once

#include <foundation/httpproxy/Proxy.hpp>

#include <string>
#include <vector>

namespace foundation::httpproxy {

/// Chooses the proxies for a URL. A service: implementations must be safe to call from several
/// threads at once.
class ProxySelector {
public:
    virtual ~ProxySelector() = default;

    /// The proxies to try for the URL, best first; empty or NO_PROXY first means direct.
    virtual std::vector<Proxy> selectProxies(const std::string& url) const = 0;
};

}  // namespace foundation::httpproxy
