#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

namespace foundation::httpclient_core {

/// The request methods the client sends. The numeric values are stable: they index the
/// method table of the transfer layer.
enum class HttpMethod : int { GET = 0, POST = 1, DELETE = 2, PUT = 3, HEAD = 4, PATCH = 5 };

/// The method's name as it appears on the request line ("GET", ...); "UNKNOWN" for a value
/// outside the enumeration. The text is a string literal, so data() ends with a zero byte.
std::string_view toString(HttpMethod method) noexcept;

/// The method a request line names (exactly, case included); std::nullopt for any other text.
std::optional<HttpMethod> fromString(std::string_view name) noexcept;

std::ostream& operator<<(std::ostream& out, HttpMethod method);

}  // namespace foundation::httpclient_core
