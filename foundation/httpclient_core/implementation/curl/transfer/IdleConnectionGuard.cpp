#include "curl/transfer/IdleConnectionGuard.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace foundation::httpclient_core::curl {

namespace {

// Which end of a connected socket.
enum class SocketEnd { Local, Peer };

// The address and port of one end of a socket, as libcurl writes them.
bool endpoint(int fd, SocketEnd end, std::string& address, int& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    const int failed =
        end == SocketEnd::Peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
    if (failed != 0) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    address = text;
    return true;
}

bool hasEndpoint(int fd, SocketEnd end, const char* address, int port) {
    std::string actualAddress;
    int actualPort = 0;
    return endpoint(fd, end, actualAddress, actualPort) && actualPort == port &&
           actualAddress == address;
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
    const std::lock_guard<std::mutex> lock(mutex_);
    // Those already known by that port first; the others are looked up only when none is it,
    // so a socket costs a lookup of its own end once.
    for (const bool known : {true, false}) {
        for (auto& [fd, port] : localPorts_) {
            if ((port == localPort) != known || (!known && port != 0)) {
                continue;
            }
            std::string address;
            int actualPort = 0;
            if (!endpoint(fd, SocketEnd::Local, address, actualPort)) {
                continue;
            }
            port = actualPort;
            if (actualPort == localPort && address == localIp &&
                hasEndpoint(fd, SocketEnd::Peer, primaryIp, primaryPort)) {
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
