#pragma once

#include <string>
#include <string_view>

namespace foundation::httpclient_core::curl {

/// The parts of a URL that say where its connections go: the scheme and the authority's host
/// and port, as written (views into the URL), without user information. Not a full parse: a
/// URL libcurl will refuse still gets parts, and only what is counted or placed by them
/// depends on them. A URL without "://" is all scheme-less host.
struct UrlAuthority {
    std::string_view scheme;
    /// The host as written, an IPv6 address with its brackets.
    std::string_view host;
    /// The port as written after the host; empty when the URL names none.
    std::string_view port;
    /// host[:port] as written.
    std::string_view authority;

    /// "host:port" in lower case, with the scheme's default port (http 80, https 443) when the
    /// URL names none: the host a request counts against, as libcurl counts connections to a
    /// host by name and port.
    std::string hostKey() const;
};

/// The URL's parts; views into the given text.
UrlAuthority authorityOf(std::string_view url) noexcept;

/// ASCII lower case of the text.
std::string lowerCase(std::string_view text);

}  // namespace foundation::httpclient_core::curl
