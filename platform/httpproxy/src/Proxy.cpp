/*
 * Prints a proxy as optional scheme, user name, host and port, or as DIRECT when it equals
 * NO_PROXY.
 */
#include <foundation/httpproxy/Proxy.hpp>

#include <ostream>

namespace foundation::httpproxy {

const Proxy Proxy::NO_PROXY{};

std::ostream& operator<<(std::ostream& out, const Proxy& proxy) {
    if (proxy == Proxy::NO_PROXY) {
        return out << "DIRECT";
    }
    const std::string& host = proxy.getHost();
    std::string::size_type hostBegin = 0;
    if (const auto scheme = host.find("://"); scheme != std::string::npos) {
        hostBegin = scheme + 3;
        out.write(host.data(), static_cast<std::streamsize>(hostBegin));
    }
    if (proxy.hasCredentials()) {
        out << proxy.getCredentials().getUserName() << '@';
    }
    out.write(host.data() + hostBegin, static_cast<std::streamsize>(host.size() - hostBegin));
    return out << ':' << proxy.getPort();
}

}  // namespace foundation::httpproxy
