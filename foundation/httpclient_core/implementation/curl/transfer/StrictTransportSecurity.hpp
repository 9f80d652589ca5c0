#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation::httpclient_core::curl {

/// What one Strict-Transport-Security header says (RFC 6797, 6.1).
struct StrictTransportSecurity {
    /// Seconds the policy lasts from now; 0 ends it. A value too large for the type is the
    /// largest.
    std::int64_t maxAge = 0;
    bool includeSubDomains = false;
};

/// Reads a header's value as libcurl's HSTS engine reads it, so that the client's cache and the
/// engine of each handle agree: directives separated by ';' with blanks around them; max-age
/// (required, once), its value a decimal number, in double quotes or not, blanks allowed around
/// '='; includeSubDomains (once); names in any case; anything else skipped.
/// @return nothing for a header libcurl skips as illegal.
std::optional<StrictTransportSecurity> parseStrictTransportSecurity(std::string_view value);

/// The name an HSTS policy is kept under: the host in lower case, without a trailing dot.
/// Nothing for a host that may have none (RFC 6797, 8.1.1: an IP address), an empty one, or one
/// longer than libcurl's engine takes (256 bytes).
std::optional<std::string> hstsHostName(std::string_view host);

}  // namespace foundation::httpclient_core::curl
