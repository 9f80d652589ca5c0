/*
 * Maps HTTP methods to their names and back, and checks whether a text may serve as a method name.
 * toString is the single source of the spellings, since methodFromName compares against its
 * results.
 */
#include <foundation/httpclient_core/HttpMethod.hpp>

#include <ostream>

namespace foundation::httpclient_core {

std::string_view toString(HttpMethod method) noexcept {
    switch (method) {
        case HttpMethod::GET:
            return "GET";
        case HttpMethod::POST:
            return "POST";
        case HttpMethod::DELETE:
            return "DELETE";
        case HttpMethod::PUT:
            return "PUT";
        case HttpMethod::HEAD:
            return "HEAD";
        case HttpMethod::PATCH:
            return "PATCH";
        case HttpMethod::OTHER:
            return "OTHER";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "UNKNOWN";
}

// Accepts letters, digits and the listed punctuation; an empty name, a space or a control
// character is refused.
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
    for (const HttpMethod method : {HttpMethod::GET, HttpMethod::POST, HttpMethod::DELETE,
                                    HttpMethod::PUT, HttpMethod::HEAD, HttpMethod::PATCH}) {
        if (toString(method) == name) {
            return method;
        }
    }
    // The comparison is case-sensitive, so "get" ends here just as "PROPFIND" does; the caller has
    // to keep the actual name.
    return HttpMethod::OTHER;
}

std::ostream& operator<<(std::ostream& out, HttpMethod method) {
    return out << toString(method);
}

}  // namespace foundation::httpclient_core
