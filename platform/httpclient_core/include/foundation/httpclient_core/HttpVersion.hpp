#pragma once

#include <iosfwd>
#include <string_view>

namespace foundation::httpclient_core {

/// The HTTP version a response arrived with.
enum class HttpVersion : int { Unknown = 0, Http1_0, Http1_1, Http2, Http3 };

/// The version as a status line of that protocol names it: "HTTP/1.0", "HTTP/1.1", "HTTP/2",
/// "HTTP/3"; "" for Unknown and for a value outside the enumeration.
std::string_view toString(HttpVersion version) noexcept;

std::ostream& operator<<(std::ostream& out, HttpVersion version);

}  // namespace foundation::httpclient_core
