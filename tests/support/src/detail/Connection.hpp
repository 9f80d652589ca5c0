#pragma once

#include <fl/filesystem/UniqueFd.hpp>
#include "detail/OpenSsl.hpp"
#include "detail/ShutdownSignal.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testsupport::detail {

using fl::filesystem::UniqueFd;

/// The peer went away, an I/O error happened, or the server is shutting down: the
/// connection's thread unwinds to its loop and ends the connection.
class ConnectionClosed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One TCP connection, plain or TLS, on a non-blocking socket. Every wait polls the socket
/// together with the server's ShutdownSignal, so no operation can outlive a shutdown.
/// Distinct objects: safe. Shared objects: unsafe (only interruptWaits() may be called from
/// another thread).
class Connection {
public:
    Connection(UniqueFd fd, const ShutdownSignal& stop);

    /// Server-side TLS handshake. @throws ConnectionClosed with OpenSSL's reason on failure.
    void acceptTls(SSL_CTX* context);

    /// @return the number of bytes read, 0 at the peer's orderly end of stream.
    /// @throws ConnectionClosed on error or shutdown.
    std::size_t readSome(char* buffer, std::size_t size);
    /// @throws ConnectionClosed on error or shutdown.
    void writeAll(std::string_view bytes);
    /// Waits for input or end of stream without consuming it. @throws ConnectionClosed on
    /// shutdown.
    void waitReadable();

    /// Sends FIN (after a TLS close_notify) and discards input until the peer closes too or a
    /// short grace period ends, so unread request bytes do not turn the close into a reset.
    void closeGracefully() noexcept;
    /// Closes at once with a TCP reset (SO_LINGER 0).
    void abort() noexcept;
    /// Safe from other threads: makes pending and future waits on this socket return.
    void interruptWaits() noexcept;

    /// Whether decrypted bytes wait in the TLS layer, which polling the socket does not show.
    bool hasPendingInput() const noexcept;

    /// After acceptTls(): whether the client resumed an earlier TLS session instead of a full
    /// handshake.
    bool tlsSessionResumed() const noexcept;

    int fd() const noexcept { return fd_.get(); }
    bool isOpen() const noexcept { return static_cast<bool>(fd_); }

private:
    enum class Direction { Read, Write };
    void waitFor(Direction direction);
    /// Waits for the direction a TLS call that failed with error wants to retry in.
    /// @return false where error asks for no retry.
    bool waitToRetryTls(int error);

    UniqueFd fd_;
    const ShutdownSignal& stop_;
    SslPtr ssl_;
};

/// Connects to 127.0.0.1-style numeric addresses (IPv4 or IPv6) without blocking on
/// shutdown. @throws std::runtime_error when the connection is refused or fails.
UniqueFd connectTcp(const std::string& numericHost, std::uint16_t port, const ShutdownSignal& stop);

/// A listening socket on 127.0.0.1 with a port picked by the system.
/// @throws std::system_error when binding or listening fails.
UniqueFd listenOnLoopback(std::uint16_t& port);

/// A listening Unix domain socket at path (which must not exist yet).
/// @throws std::system_error when binding or listening fails, std::invalid_argument for a path
///         too long for a socket address.
UniqueFd listenOnUnixSocket(const std::string& path);

/// The numeric address of a connected socket's peer; empty for a Unix domain socket.
std::string peerAddress(int fd);

/// Blocks SIGPIPE in the calling thread: OpenSSL writes with write(), and a server thread
/// writing to a peer that already left must see EPIPE rather than kill the test binary.
void blockSigpipeInThisThread() noexcept;

}  // namespace testsupport::detail
