/*
 * Turns a protocol version into its text form; the stream operator prints through toString, so
 * both give the same spelling.
 */
#include <foundation/httpclient_core/HttpVersion.hpp>

#include <ostream>

namespace foundation::httpclient_core {

std::string_view toString(HttpVersion version) noexcept {
    switch (version) {
        case HttpVersion::Http1_0:
            return "HTTP/1.0";
        case HttpVersion::Http1_1:
            return "HTTP/1.1";
        case HttpVersion::Http2:
            return "HTTP/2";
        case HttpVersion::Http3:
            return "HTTP/3";
        case HttpVersion::Unknown:
            break;
    }
    // Reached for Unknown and for a value outside the named cases, so such versions print as
    // nothing.
    return "";
}

std::ostream& operator<<(std::ostream& out, HttpVersion version) {
    return out << toString(version);
}

}  // namespace foundation::httpclient_core
