#pragma once

#include <iosfwd>
#include <string_view>

namespace foundation::httpclient_core {

/// The request methods the client sends. The numeric values are stable: they index the
/// method table of the transfer layer.
enum class HttpMethod : int { GET = 0, POST = 1, DELETE = 2, PUT = 3, HEAD = 4, PATCH = 5 };

/// The method's name as it appears on the request line ("GET", ...); "UNKNOWN" for a value
/// outside the enumeration.
std::string_view toString(HttpMethod method) noexcept;

std::ostream& operator<<(std::ostream& out, HttpMethod method);

}  // namespace foundation::httpclient_core
