#pragma once

#include <foundation/httpproxy/ProxySelector.hpp>

#include <optional>
#include <string>
#include <vector>

namespace foundation::httpproxy {

/// Follows the proxy environment variables users know from curl and most tools:
/// http_proxy for http:// URLs, https_proxy for https:// URLs (each also in upper case; the
/// upper-case HTTP_PROXY is ignored, as curl does, because CGI servers set it from a request
/// header), all_proxy / ALL_PROXY as the fallback, and no_proxy / NO_PROXY: a comma-separated
/// list of host names (matching the host and its subdomains; a leading dot is allowed),
/// IP addresses, CIDR ranges, optional ":port" suffixes, or "*" for every host; entries may
/// also be separated by blanks, and names compare without regard to case.
/// A proxy value is "[scheme://][user[:password]@]host[:port]"; the port defaults to 1080
/// (443 for an https:// proxy); user and password are percent-decoded into the proxy's
/// credentials. The schemes are http (the default), https, socks4, socks4a, socks5 and
/// socks5h; every scheme but http stays a prefix of the proxy's host, as libcurl reads it.
/// A malformed value counts as unset.
///
/// A URL that cannot be read (no scheme, no host, a bad port) goes direct; selectProxies
/// never throws for its text.
///
/// The variables are read once, at construction.
/// Distinct objects: safe. Shared objects: safe.
class EnvironmentProxySelector : public ProxySelector {
public:
    /// Reads the process environment.
    EnvironmentProxySelector();

    /// Explicit values, as the variables would hold them (empty = unset).
    struct Settings {
        std::string httpProxy;
        std::string httpsProxy;
        std::string allProxy;
        std::string noProxy;
    };
    explicit EnvironmentProxySelector(Settings settings);

    std::vector<Proxy> selectProxies(const std::string& url) const override;

    /// Parses a proxy value; std::nullopt when it is empty or malformed.
    static std::optional<Proxy> parseProxy(const std::string& value);
    /// True when no_proxy excludes the URL's host.
    bool isExcluded(const std::string& url) const;

private:
    Settings settings_;
    std::optional<Proxy> http_;
    std::optional<Proxy> https_;
    std::optional<Proxy> all_;
};

}  // namespace foundation::httpproxy
