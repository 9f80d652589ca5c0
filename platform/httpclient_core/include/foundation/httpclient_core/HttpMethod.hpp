#pragma once

#include <iosfwd>
#include <string_view>

namespace foundation::httpclient_core {

/// The request methods the client sends. The numeric values are stable: they index the
/// method table of the transfer layer. OTHER stands for any other method token, which a
/// request made from a method name carries (HttpRequest::getMethodName()).
enum class HttpMethod : int {
    GET = 0,
    POST = 1,
    DELETE = 2,
    PUT = 3,
    HEAD = 4,
    PATCH = 5,
    OTHER = 6
};

/// The method's name as it appears on the request line ("GET", ...); "OTHER" for OTHER and
/// "UNKNOWN" for a value outside the enumeration.
std::string_view toString(HttpMethod method) noexcept;

/// Whether the text is a method token (1*tchar: letters, digits and !#$%&'*+-.^_`|~).
bool isMethodToken(std::string_view name) noexcept;

/// The enumeration value of a method name: one of the six for "GET" ... "PATCH" (method names
/// are case-sensitive), else OTHER.
HttpMethod methodFromName(std::string_view name) noexcept;

std::ostream& operator<<(std::ostream& out, HttpMethod method);

}  // namespace foundation::httpclient_core
