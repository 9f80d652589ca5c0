#include "curl/transfer/IdleConnectionGuard.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>

namespace foundation::httpclient_core::curl {

namespace {

// Which end of a connected socket.
enum class SocketEnd { Local, Peer };

// One end of a connection in binary form: libcurl names both ends as text, and comparing them
// as bytes spares formatting the socket's own ends as text on every request.
struct Endpoint {
    sa_family_t family = AF_UNSPEC;
    unsigned char address[16] = {};
    int port = 0;
};

// A dotted quad as libcurl writes one (no leading zeros, which inet_pton refuses too), read
// without inet_pton's general parse; false for anything else.
bool parseDottedQuad(const char* text, unsigned char* address) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') {
            return false;
        }
        if (*text < '0' || *text > '9' || (text[0] == '0' && text[1] >= '0' && text[1] <= '9')) {
            return false;
        }
        unsigned value = 0;
        for (int digits = 0; *text >= '0' && *text <= '9'; ++digits, ++text) {
            value = value * 10 + static_cast<unsigned>(*text - '0');
            if (digits == 3 || value > 255) {
                return false;
            }
        }
        address[part] = static_cast<unsigned char>(value);
    }
    return *text == '\0';
}

bool parseEndpoint(const char* text, int port, Endpoint& endpoint) {
    if (parseDottedQuad(text, endpoint.address) ||
        ::inet_pton(AF_INET, text, endpoint.address) == 1) {
        endpoint.family = AF_INET;
    } else if (::inet_pton(AF_INET6, text, endpoint.address) == 1) {
        endpoint.family = AF_INET6;
    } else {
        return false;
    }
    endpoint.port = port;
    return true;
}

// The port of one end of a socket, and whether that end is the given one; -1 as the port when
// the socket has no such end (closed, not an internet socket).
bool isEndpoint(int fd, SocketEnd end, const Endpoint& wanted, int& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    port = -1;
    const int failed =
        end == SocketEnd::Peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
    if (failed != 0) {
        return false;
    }
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        port = ntohs(in->sin_port);
        return wanted.family == AF_INET && port == wanted.port &&
               std::memcmp(&in->sin_addr, wanted.address, sizeof in->sin_addr) == 0;
    }
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        port = ntohs(in6->sin6_port);
        return wanted.family == AF_INET6 && port == wanted.port &&
               std::memcmp(&in6->sin6_addr, wanted.address, sizeof in6->sin6_addr) == 0;
    }
    return false;
}

// The first bytes of a TLS record (handshake, alert, application data ...), as an HTTPS proxy
// may have sent them.
bool looksLikeTls(const unsigned char* bytes, long count) {
    return count >= 2 && bytes[0] >= 0x14 && bytes[0] <= 0x18 && bytes[1] == 0x03;
}

}  // namespace

void OpenSockets::add(curl_socket_t fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    localPorts_[fd] = 0;
}

void OpenSockets::remove(curl_socket_t fd) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    localPorts_.erase(fd);
}

curl_socket_t OpenSockets::find(const char* localIp, int localPort, const char* primaryIp,
                                int primaryPort) {
    Endpoint local;
    Endpoint primary;
    if (!parseEndpoint(localIp, localPort, local) ||
        !parseEndpoint(primaryIp, primaryPort, primary)) {
        return -1;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // Those already known by that port first; the others are looked up only when none is it,
    // so a socket costs a lookup of its own end once.
    for (const bool known : {true, false}) {
        for (auto& [fd, port] : localPorts_) {
            if ((port == localPort) != known || (!known && port != 0)) {
                continue;
            }
            int actualPort = 0;
            const bool isLocal = isEndpoint(fd, SocketEnd::Local, local, actualPort);
            if (actualPort < 0) {
                continue;
            }
            port = actualPort;
            int peerPort = 0;
            if (isLocal && isEndpoint(fd, SocketEnd::Peer, primary, peerPort)) {
                return fd;
            }
        }
    }
    return -1;
}

extern "C" int onSocketOpened(void* sockets, curl_socket_t fd, curlsocktype purpose) {
    try {
        if (purpose == CURLSOCKTYPE_IPCXN && sockets != nullptr) {
            static_cast<OpenSockets*>(sockets)->add(fd);
        }
    } catch (...) {
        // A socket not noted is only not checked.
    }
    return CURL_SOCKOPT_OK;
}

extern "C" int onSocketClosed(void* sockets, curl_socket_t fd) {
    if (sockets != nullptr) {
        static_cast<OpenSockets*>(sockets)->remove(fd);
    }
    return ::close(fd);
}

extern "C" int onPreRequest(void* handle, char* primaryIp, char* localIp, int primaryPort,
                            int localPort) {
    try {
        auto* const record = static_cast<CurlEasyHandle*>(handle);
        const char* scheme = nullptr;
        if (record == nullptr || record->openSockets() == nullptr || primaryIp == nullptr ||
            localIp == nullptr ||
            curl_easy_getinfo(record->get(), CURLINFO_SCHEME, &scheme) != CURLE_OK ||
            scheme == nullptr || ::strcasecmp(scheme, "http") != 0) {
            return CURL_PREREQFUNC_OK;
        }
        // The connection is this transfer's now, so its socket stays open meanwhile.
        const curl_socket_t fd =
            record->openSockets()->find(localIp, localPort, primaryIp, primaryPort);
        if (fd < 0) {
            return CURL_PREREQFUNC_OK;
        }
        unsigned char pending[2];
        const long count =
            static_cast<long>(::recv(fd, pending, sizeof pending, MSG_PEEK | MSG_DONTWAIT));
        // 0 is the server's close that came after libcurl's own check; -1 is nothing waiting
        // (or an error the send will meet).
        if (count == 0 || (count > 0 && !looksLikeTls(pending, count))) {
            ::shutdown(fd, SHUT_RDWR);
        }
    } catch (...) {
        // A failed check leaves the request as it is.
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace foundation::httpclient_core::curl
