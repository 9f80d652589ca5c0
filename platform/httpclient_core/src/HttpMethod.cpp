#include <foundation/httpclient_core/HttpMethod.hpp>

#include <array>
#include <ostream>
#include <utility>

namespace foundation::httpclient_core {

namespace {

// The one method table of the client: the request line reads exactly this text.
constexpr std::array<std::pair<HttpMethod, std::string_view>, 6> methodNames{{
    {HttpMethod::GET, "GET"},
    {HttpMethod::POST, "POST"},
    {HttpMethod::DELETE, "DELETE"},
    {HttpMethod::PUT, "PUT"},
    {HttpMethod::HEAD, "HEAD"},
    {HttpMethod::PATCH, "PATCH"},
}};

}  // namespace

std::string_view toString(HttpMethod method) noexcept {
    for (const auto& [value, name] : methodNames) {
        if (value == method) {
            return name;
        }
    }
    return "UNKNOWN";
}

std::optional<HttpMethod> fromString(std::string_view name) noexcept {
    for (const auto& [value, text] : methodNames) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, HttpMethod method) {
    return out << toString(method);
}

}  // namespace foundation::httpclient_core
