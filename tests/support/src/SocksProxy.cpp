#include "testsupport/SocksProxy.hpp"

#include "detail/Connection.hpp"
#include "detail/Relay.hpp"
#include "detail/TcpServer.hpp"

#include <arpa/inet.h>

#include <string_view>
#include <system_error>

namespace testsupport {

using detail::Connection;
using detail::ConnectionClosed;

namespace {

// Reads exactly count bytes, keeping what the client sent beyond them in buffer.
std::string take(Connection& connection, std::string& buffer, std::size_t count) {
    char chunk[4096];
    while (buffer.size() < count) {
        const std::size_t got = connection.readSome(chunk, sizeof chunk);
        if (got == 0) {
            throw ConnectionClosed("client left during the SOCKS handshake");
        }
        buffer.append(chunk, got);
    }
    std::string taken = buffer.substr(0, count);
    buffer.erase(0, count);
    return taken;
}

// Reads up to and without a zero byte.
std::string takeUntilZero(Connection& connection, std::string& buffer) {
    std::string text;
    for (;;) {
        const std::string byte = take(connection, buffer, 1);
        if (byte[0] == '\0') {
            return text;
        }
        text += byte;
        if (text.size() > 1024) {
            throw ConnectionClosed("SOCKS field without an end");
        }
    }
}

unsigned byteAt(const std::string& text, std::size_t at) {
    return static_cast<unsigned char>(text.at(at));
}

std::uint16_t portOf(const std::string& two) {
    return static_cast<std::uint16_t>((byteAt(two, 0) << 8) | byteAt(two, 1));
}

std::string addressText(int family, const std::string& bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, bytes.data(), text, sizeof text);
    return text;
}

// Where the proxy connects: loopback addresses as they are, every name to 127.0.0.1; nothing
// for other addresses.
std::optional<std::string> loopbackTarget(const SocksRequest& request) {
    if (request.targetIsName) {
        return std::string("127.0.0.1");
    }
    if (request.targetHost.rfind("127.", 0) == 0 || request.targetHost == "::1") {
        return request.targetHost;
    }
    return std::nullopt;
}

}  // namespace

struct SocksProxy::Impl {
    Impl(RequestLog<SocksRequest>& log, std::optional<Credentials> required)
        : credentials(std::move(required)), received(log) {
        server = std::make_unique<detail::TcpServer>(
            [this](fl::filesystem::UniqueFd fd, std::size_t index,
                   const detail::ShutdownSignal& stop) { serve(std::move(fd), index, stop); });
    }

    void serve(fl::filesystem::UniqueFd fd, std::size_t index, const detail::ShutdownSignal& stop);
    // Each reads the rest of the request, answers it, and on success relays.
    void serveSocks4(Connection& client, std::string& buffer, SocksRequest& request,
                     const detail::ShutdownSignal& stop);
    void serveSocks5(Connection& client, std::string& buffer, SocksRequest& request,
                     const detail::ShutdownSignal& stop);
    // The connection to the target, or none when it is refused or cannot be made.
    std::unique_ptr<Connection> connectTarget(const SocksRequest& request,
                                              const detail::ShutdownSignal& stop);

    const std::optional<Credentials> credentials;
    RequestLog<SocksRequest>& received;
    std::unique_ptr<detail::TcpServer> server;
};

std::unique_ptr<Connection> SocksProxy::Impl::connectTarget(const SocksRequest& request,
                                                            const detail::ShutdownSignal& stop) {
    const auto target = loopbackTarget(request);
    if (!target) {
        return nullptr;
    }
    try {
        return std::make_unique<Connection>(detail::connectTcp(*target, request.targetPort, stop),
                                            stop);
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

void SocksProxy::Impl::serve(fl::filesystem::UniqueFd fd, std::size_t index,
                             const detail::ShutdownSignal& stop) {
    Connection client(std::move(fd), stop);
    std::string buffer;
    SocksRequest request;
    request.connectionIndex = index;
    try {
        const unsigned version = byteAt(take(client, buffer, 1), 0);
        if (version == 4) {
            serveSocks4(client, buffer, request, stop);
        } else if (version == 5) {
            serveSocks5(client, buffer, request, stop);
        }
    } catch (const ConnectionClosed&) {
        // The client or the target left, or the proxy is stopping.
    } catch (const std::exception&) {
        client.abort();
        return;
    }
    client.closeGracefully();
}

void SocksProxy::Impl::serveSocks4(Connection& client, std::string& buffer, SocksRequest& request,
                                   const detail::ShutdownSignal& stop) {
    request.version = 4;
    const std::string fixed = take(client, buffer, 7);  // command, port, address
    request.targetPort = portOf(fixed.substr(1, 2));
    const std::string address = fixed.substr(3, 4);
    request.user = takeUntilZero(client, buffer);
    // SOCKS4a: 0.0.0.x (x not 0) says a host name follows the user id.
    if (byteAt(address, 0) == 0 && byteAt(address, 1) == 0 && byteAt(address, 2) == 0 &&
        byteAt(address, 3) != 0) {
        request.targetHost = takeUntilZero(client, buffer);
        request.targetIsName = true;
    } else {
        request.targetHost = addressText(AF_INET, address);
    }
    std::unique_ptr<Connection> target;
    if (byteAt(fixed, 0) == 1 && !credentials) {
        target = connectTarget(request, stop);
    }
    request.granted = target != nullptr;
    received.record(request);
    std::string reply("\0\x5a\0\0\0\0\0\0", 8);
    reply[1] = request.granted ? '\x5a' : '\x5b';
    client.writeAll(reply);
    if (target) {
        detail::relay(client, buffer, *target, stop);
    }
}

void SocksProxy::Impl::serveSocks5(Connection& client, std::string& buffer, SocksRequest& request,
                                   const detail::ShutdownSignal& stop) {
    request.version = 5;
    const std::string methods = take(client, buffer, byteAt(take(client, buffer, 1), 0));
    const char wanted = credentials ? '\x02' : '\x00';
    if (methods.find(wanted) == std::string::npos) {
        client.writeAll(std::string("\x05\xff", 2));
        received.record(request);
        return;
    }
    client.writeAll(std::string("\x05", 1) + wanted);
    if (credentials) {
        take(client, buffer, 1);  // the subnegotiation's version
        request.user = take(client, buffer, byteAt(take(client, buffer, 1), 0));
        request.password = take(client, buffer, byteAt(take(client, buffer, 1), 0));
        const bool accepted =
            request.user == credentials->user && request.password == credentials->password;
        client.writeAll(std::string(accepted ? "\x01\x00" : "\x01\x01", 2));
        if (!accepted) {
            received.record(request);
            return;
        }
    }
    const std::string head = take(client, buffer, 4);  // version, command, reserved, type
    switch (byteAt(head, 3)) {
        case 1:
            request.targetHost = addressText(AF_INET, take(client, buffer, 4));
            break;
        case 3:
            request.targetHost = take(client, buffer, byteAt(take(client, buffer, 1), 0));
            request.targetIsName = true;
            break;
        case 4:
            request.targetHost = addressText(AF_INET6, take(client, buffer, 16));
            break;
        default:
            received.record(request);
            client.writeAll(std::string("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
            return;
    }
    request.targetPort = portOf(take(client, buffer, 2));
    std::unique_ptr<Connection> target;
    if (byteAt(head, 1) == 1) {
        target = connectTarget(request, stop);
    }
    request.granted = target != nullptr;
    received.record(request);
    std::string reply("\x05\x00\x00\x01\0\0\0\0\0\0", 10);
    // 0 succeeded; 2 not allowed (a target off the machine), 5 refused.
    reply[1] = request.granted ? '\x00' : (loopbackTarget(request) ? '\x05' : '\x02');
    client.writeAll(reply);
    if (target) {
        detail::relay(client, buffer, *target, stop);
    }
}

SocksProxy::SocksProxy() : impl_(std::make_unique<Impl>(requestLog(), std::nullopt)) {}

SocksProxy::SocksProxy(Credentials required)
    : impl_(std::make_unique<Impl>(requestLog(), std::move(required))) {}

SocksProxy::~SocksProxy() {
    stop();
}

void SocksProxy::stop() noexcept {
    impl_->server->stop();
}

std::uint16_t SocksProxy::port() const noexcept {
    return impl_->server->port();
}

std::string SocksProxy::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port());
}

}  // namespace testsupport
