#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace foundation::httpproxy {

/// A user name and password for a proxy that demands them.
class Credentials {
public:
    Credentials(std::string userName, std::string password)
        : userName_(std::move(userName)), password_(std::move(password)) {}

    const std::string& getUserName() const noexcept { return userName_; }
    const std::string& getPassword() const noexcept { return password_; }

    friend bool operator==(const Credentials& a, const Credentials& b) {
        return a.userName_ == b.userName_ && a.password_ == b.password_;
    }

private:
    std::string userName_;
    std::string password_;
};

/// An HTTP proxy (host, port and optional credentials), or NO_PROXY for a direct connection.
/// Distinct objects: safe. Shared objects: safe for const access.
class Proxy {
public:
    /// The value that stands for a direct connection.
    static const Proxy NO_PROXY;

    /// A direct connection, equal to NO_PROXY.
    Proxy() = default;
    /// @param host a host name or address; an "http://" or "socks5://" prefix selects the
    ///             proxy protocol, as libcurl reads it.
    Proxy(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
    Proxy(std::string host, std::uint16_t port, Credentials credentials)
        : host_(std::move(host)), port_(port), credentials_(std::move(credentials)) {}

    const std::string& getHost() const noexcept { return host_; }
    std::uint16_t getPort() const noexcept { return port_; }
    bool hasCredentials() const noexcept { return credentials_.has_value(); }
    /// Only valid when hasCredentials().
    const Credentials& getCredentials() const { return *credentials_; }

    friend bool operator==(const Proxy& a, const Proxy& b) {
        return a.host_ == b.host_ && a.port_ == b.port_ && a.credentials_ == b.credentials_;
    }
    friend bool operator!=(const Proxy& a, const Proxy& b) { return !(a == b); }

private:
    std::string host_;
    std::uint16_t port_ = 0;
    std::optional<Credentials> credentials_;
};

/// "host:port" (and the user name, never the password), or "DIRECT" for NO_PROXY.
std::ostream& operator<<(std::ostream& out, const Proxy& proxy);

}  // namespace foundation::httpproxy
