#pragma once

#include <foundation/httpproxy/ProxySelector.hpp>

namespace foundation::httpproxy {

/// Sends every request through one proxy (or none, with NO_PROXY).
/// Distinct objects: safe. Shared objects: safe.
class FixedProxySelector : public ProxySelector {
public:
    explicit FixedProxySelector(Proxy proxy) : proxy_(std::move(proxy)) {}

    std::vector<Proxy> selectProxies(const std::string& url) const override;

private:
    Proxy proxy_;
};

}  // namespace foundation::httpproxy
