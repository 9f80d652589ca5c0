#include "curl/transfer/IdleConnectionGuard.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/RequestAttempts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace foundation::httpclient_core::curl {

namespace {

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

// One end of a connected socket; false when it has none (not connected yet, closed, not an
// internet socket).
bool endOf(int fd, bool peer, OpenSockets::Endpoint& endpoint) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) {
        return false;
    }
    endpoint = OpenSockets::Endpoint();
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        endpoint.family = AF_INET;
        endpoint.port = ntohs(in->sin_port);
        std::memcpy(endpoint.address, &in->sin_addr, sizeof in->sin_addr);
    } else if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        endpoint.family = AF_INET6;
        endpoint.port = ntohs(in6->sin6_port);
        std::memcpy(endpoint.address, &in6->sin6_addr, sizeof in6->sin6_addr);
    } else {
        return false;
    }
    // A socket whose connect has not bound it yet has port 0 on its own end.
    return endpoint.port != 0;
}

// The first bytes of a TLS record (handshake, alert, application data ...), as an HTTPS proxy
// may have sent them.
bool looksLikeTls(const unsigned char* bytes, long count) {
    return count >= 2 && bytes[0] >= 0x14 && bytes[0] <= 0x18 && bytes[1] == 0x03;
}

}  // namespace

bool OpenSockets::Endpoint::operator==(const Endpoint& other) const noexcept {
    return family == other.family && port == other.port &&
           std::memcmp(address, other.address, family == AF_INET ? 4 : sizeof address) == 0;
}

bool OpenSockets::parse(const char* text, int port, Endpoint& endpoint) {
    endpoint = Endpoint();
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

void OpenSockets::add(curl_socket_t fd) {
    const std::unique_lock<std::shared_mutex> lock(mutex_);
    const auto [entry, added] = sockets_.try_emplace(fd);
    if (!added && entry->second.known) {
        // Not closed through the callback (cannot happen): its old ends are no longer its own.
        const auto range = byLocalPort_.equal_range(entry->second.local.port);
        for (auto indexed = range.first; indexed != range.second; ++indexed) {
            if (indexed->second == fd) {
                byLocalPort_.erase(indexed);
                break;
            }
        }
    }
    if (added || entry->second.known) {
        ++unknown_;
    }
    entry->second = Ends();
}

void OpenSockets::remove(curl_socket_t fd) noexcept {
    const std::unique_lock<std::shared_mutex> lock(mutex_);
    const auto entry = sockets_.find(fd);
    if (entry == sockets_.end()) {
        return;
    }
    if (entry->second.known) {
        const auto range = byLocalPort_.equal_range(entry->second.local.port);
        for (auto indexed = range.first; indexed != range.second; ++indexed) {
            if (indexed->second == fd) {
                byLocalPort_.erase(indexed);
                break;
            }
        }
    } else {
        --unknown_;
    }
    sockets_.erase(entry);
}

curl_socket_t OpenSockets::lookUpLocked(const Endpoint& local, const Endpoint& peer) const {
    const auto range = byLocalPort_.equal_range(local.port);
    for (auto indexed = range.first; indexed != range.second; ++indexed) {
        const Ends& ends = sockets_.at(indexed->second);
        if (ends.local == local && ends.peer == peer) {
            return indexed->second;
        }
    }
    return -1;
}

curl_socket_t OpenSockets::find(const char* localIp, int localPort, const char* primaryIp,
                                int primaryPort) {
    Endpoint local;
    Endpoint peer;
    if (!parse(localIp, localPort, local) || !parse(primaryIp, primaryPort, peer)) {
        return -1;
    }
    {
        const std::shared_lock<std::shared_mutex> lock(mutex_);
        const curl_socket_t found = lookUpLocked(local, peer);
        if (found >= 0 || unknown_ == 0) {
            return found;
        }
    }
    // A connection not seen before: the ends of the sockets that have connected since they
    // were opened are recorded now, once for each.
    const std::unique_lock<std::shared_mutex> lock(mutex_);
    for (auto& [fd, ends] : sockets_) {
        if (ends.known) {
            continue;
        }
        Ends recorded;
        if (endOf(fd, false, recorded.local) && endOf(fd, true, recorded.peer)) {
            recorded.known = true;
            byLocalPort_.emplace(recorded.local.port, fd);
            ends = recorded;
            --unknown_;
        }
    }
    return lookUpLocked(local, peer);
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

namespace {

// The check itself; true when it shut the connection down.
bool shutIfAnswered(CurlEasyHandle& record, char* primaryIp, char* localIp, int primaryPort,
                    int localPort) {
    const char* scheme = nullptr;
    if (record.openSockets() == nullptr || primaryIp == nullptr || localIp == nullptr ||
        curl_easy_getinfo(record.get(), CURLINFO_SCHEME, &scheme) != CURLE_OK ||
        scheme == nullptr || ::strcasecmp(scheme, "http") != 0) {
        return false;
    }
    // The connection is this transfer's now, so its socket stays open meanwhile.
    const curl_socket_t fd = record.openSockets()->find(localIp, localPort, primaryIp, primaryPort);
    if (fd < 0) {
        return false;
    }
    unsigned char pending[2];
    const long count =
        static_cast<long>(::recv(fd, pending, sizeof pending, MSG_PEEK | MSG_DONTWAIT));
    // 0 is the server's close that came after libcurl's own check; -1 is nothing waiting
    // (or an error the send will meet).
    if (count == 0 || (count > 0 && !looksLikeTls(pending, count))) {
        ::shutdown(fd, SHUT_RDWR);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int onPreRequest(void* handle, char* primaryIp, char* localIp, int primaryPort,
                            int localPort) {
    auto* const record = static_cast<CurlEasyHandle*>(handle);
    if (record == nullptr) {
        return CURL_PREREQFUNC_OK;
    }
    bool shut = false;
    try {
        shut = shutIfAnswered(*record, primaryIp, localIp, primaryPort, localPort);
    } catch (...) {
        // A failed check leaves the request as it is.
    }
    // A connection shut here is not the one the request goes out on: libcurl asks again for
    // the fresh one.
    if (RequestAttempts* attempts = record->attempts(); attempts != nullptr && !shut) {
        attempts->onConnectionReady(*record, primaryIp, primaryPort, localIp, localPort);
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace foundation::httpclient_core::curl
