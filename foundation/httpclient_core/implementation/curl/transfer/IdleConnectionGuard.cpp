#include "curl/transfer/IdleConnectionGuard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace foundation::httpclient_core::curl {

namespace {

// The address and port of one end of a socket, as libcurl writes them.
bool endpoint(int fd, bool peer, std::string& address, int& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) {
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

bool hasEndpoint(int fd, bool peer, const char* address, int port) {
    std::string actualAddress;
    int actualPort = 0;
    return endpoint(fd, peer, actualAddress, actualPort) && actualPort == port &&
           actualAddress == address;
}

// The sockets libcurl opened in this process, with their local port once known (0 before).
// libcurl tells about every socket it opens but not about every one it closes, and it does
// not tell which socket a request's connection has; a socket is therefore found by both of
// its ends, which also tells a closed and reused descriptor from the one noted.
class OpenSockets {
public:
    void add(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        localPorts_[fd] = 0;
    }

    int find(const char* localIp, int localPort, const char* primaryIp, int primaryPort) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Those already known by that port first; the others are looked at only when none is it.
        for (const bool known : {true, false}) {
            for (auto it = localPorts_.begin(); it != localPorts_.end();) {
                if ((it->second == localPort) != known) {
                    ++it;
                    continue;
                }
                std::string address;
                int port = 0;
                if (!endpoint(it->first, false, address, port)) {
                    if (errno == EBADF || errno == ENOTSOCK) {
                        it = localPorts_.erase(it);
                    } else {
                        ++it;
                    }
                    continue;
                }
                it->second = port;
                if (port == localPort && address == localIp &&
                    hasEndpoint(it->first, true, primaryIp, primaryPort)) {
                    return it->first;
                }
                ++it;
            }
        }
        return -1;
    }

private:
    std::mutex mutex_;
    std::unordered_map<int, int> localPorts_;
};

OpenSockets& openSockets() {
    static OpenSockets* sockets = new OpenSockets();  // used by callbacks until the very end
    return *sockets;
}

// The first bytes of a TLS record (handshake, alert, application data ...), as an HTTPS proxy
// may have sent them.
bool looksLikeTls(const unsigned char* bytes, long count) {
    return count >= 2 && bytes[0] >= 0x14 && bytes[0] <= 0x18 && bytes[1] == 0x03;
}

}  // namespace

extern "C" int onSocketOpened(void*, curl_socket_t fd, curlsocktype purpose) {
    try {
        if (purpose == CURLSOCKTYPE_IPCXN) {
            openSockets().add(fd);
        }
    } catch (...) {
        // A socket not noted is only not checked.
    }
    return CURL_SOCKOPT_OK;
}

extern "C" int onPreRequest(void* handle, char* primaryIp, char* localIp, int primaryPort,
                            int localPort) {
    try {
        CURL* const easy = static_cast<CURL*>(handle);
        const char* scheme = nullptr;
        if (easy == nullptr || primaryIp == nullptr || localIp == nullptr ||
            curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr ||
            ::strcasecmp(scheme, "http") != 0) {
            return CURL_PREREQFUNC_OK;
        }
        // The connection is this transfer's now, so its socket stays open meanwhile.
        const int fd = openSockets().find(localIp, localPort, primaryIp, primaryPort);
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
