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
    }
    return "UNKNOWN";
}

std::ostream& operator<<(std::ostream& out, HttpMethod method) {
    return out << toString(method);
}

}  // namespace foundation::httpclient_core
