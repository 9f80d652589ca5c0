#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

/// A port on 127.0.0.1 on which nothing listens, so connecting to it is refused at once.
/// The port stays bound (without listen) for the object's life, so no other test can take it.
/// Distinct objects: safe. Shared objects: safe for const access.
class UnusedPort {
public:
    /// @throws std::system_error when no socket can be bound.
    UnusedPort();
    ~UnusedPort();
    UnusedPort(const UnusedPort&) = delete;
    UnusedPort& operator=(const UnusedPort&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    /// "http://127.0.0.1:<port><path>".
    std::string url(std::string_view path = "/", std::string_view scheme = "http") const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testsupport
