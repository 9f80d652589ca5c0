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
    if (method == HttpMethod::OTHER) {
        return "OTHER";
    }
    return "UNKNOWN";
}

bool isMethodToken(std::string_view name) noexcept {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric &&
            std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

HttpMethod methodFromName(std::string_view name) noexcept {
    return fromString(name).value_or(HttpMethod::OTHER);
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
