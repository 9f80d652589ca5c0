#pragma once

#include "testsupport/RecordsRequests.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

/// One connection request as a SocksProxy received it.
struct SocksRequest {
    /// 0-based index of the client's TCP connection to the proxy, in accept order.
    std::size_t connectionIndex = 0;
    /// 4 (SOCKS4 and SOCKS4a) or 5.
    int version = 0;
    /// The target as the client named it: a numeric address, or a host name (SOCKS4a, and
    /// SOCKS5 with a domain name: the client left the name to the proxy).
    std::string targetHost;
    bool targetIsName = false;
    std::uint16_t targetPort = 0;
    /// SOCKS4's user id, or SOCKS5's user name and password when the client authenticated.
    std::string user;
    std::string password;
    /// Whether the proxy connected the client to its target.
    bool granted = false;
};

/// A SOCKS4, SOCKS4a and SOCKS5 proxy on 127.0.0.1 (port chosen by the system) that connects
/// clients to loopback targets: a numeric loopback address, or any host name, which it takes to
/// mean 127.0.0.1 (so that a made-up name reaches a loopback server only through the proxy).
/// Any other target is refused. Optionally requires SOCKS5 user name and password
/// authentication. Records every connection request.
/// Distinct objects: safe. Shared objects: safe.
class SocksProxy : public RecordsRequests<SocksRequest> {
public:
    struct Credentials {
        std::string user;
        std::string password;
    };

    /// @throws std::system_error.
    SocksProxy();
    /// SOCKS5 clients must authenticate with these (SOCKS4 ones are refused).
    explicit SocksProxy(Credentials required);
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    std::uint16_t port() const noexcept;
    /// "<scheme>://127.0.0.1:<port>", for example url("socks5h").
    std::string url(const std::string& scheme) const;

    /// Stops accepting, releases every connection and joins all threads. Idempotent.
    void stop() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
