#include "detail/Connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>

namespace testsupport::detail {

namespace {

// Needed because a thread blocked inside recv() or send() would not notice the shutdown signal.
void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw std::system_error(errno, std::generic_category(), "fcntl O_NONBLOCK");
    }
}

/// @return false when the shutdown signal fired, true when the socket is ready (or failed,
/// which the following I/O call reports) or the timeout ran out.
bool pollWithStop(int fd, short events, const ShutdownSignal& stop, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw ConnectionClosed(std::string("poll: ") + std::strerror(errno));
        }
        // Shutdown wins if both descriptors are ready at the same time.
        return (fds[1].revents & POLLIN) == 0;
    }
}

}  // namespace

Connection::Connection(UniqueFd fd, const ShutdownSignal& stop) : fd_(std::move(fd)), stop_(stop) {
    setNonBlocking(fd_.get());
}

void Connection::waitFor(Direction direction) {
    if (!pollWithStop(fd_.get(), direction == Direction::Read ? POLLIN : POLLOUT, stop_, -1)) {
        throw ConnectionClosed("server stopping");
    }
}

// The direction comes from OpenSSL and not from the caller, since a TLS read may need to write
// first and the reverse. False means the error is final.
bool Connection::waitToRetryTls(int error) {
    switch (error) {
        case SSL_ERROR_WANT_READ:
            waitFor(Direction::Read);
            return true;
        case SSL_ERROR_WANT_WRITE:
            waitFor(Direction::Write);
            return true;
        default:
            return false;
    }
}

void Connection::waitReadable() {
    // Bytes already decrypted sit inside OpenSSL, where poll() cannot see them. Without this check
    // the wait could last forever although data is at hand.
    if (ssl_ && SSL_pending(ssl_.get()) > 0) {
        return;
    }
    waitFor(Direction::Read);
}

void Connection::acceptTls(SSL_CTX* context) {
    ssl_.reset(checked(SSL_new(context), "SSL_new"));
    // Clients routinely drop the TCP connection without close_notify; that is an end of
    // stream here, not an error.
    SSL_set_options(ssl_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    checked(SSL_set_fd(ssl_.get(), fd_.get()), "SSL_set_fd");
    for (;;) {
        // SSL_get_error() also looks at this thread's error queue, so an old entry could make a
        // mere retry look like a failure.
        ERR_clear_error();
        const int result = SSL_accept(ssl_.get());
        if (result == 1) {
            return;
        }
        if (!waitToRetryTls(SSL_get_error(ssl_.get(), result))) {
            std::string reason = drainOpenSslErrors();
            throw ConnectionClosed("TLS handshake failed: " +
                                   (reason.empty() ? "connection closed by peer" : reason));
        }
    }
}

bool Connection::hasPendingInput() const noexcept {
    return ssl_ && SSL_pending(ssl_.get()) > 0;
}

bool Connection::tlsSessionResumed() const noexcept {
    return ssl_ && SSL_session_reused(ssl_.get()) == 1;
}

std::size_t Connection::readSome(char* buffer, std::size_t size) {
    if (!fd_) {
        throw ConnectionClosed("connection already closed");
    }
    if (!ssl_) {
        for (;;) {
            const ssize_t got = ::recv(fd_.get(), buffer, size, 0);
            // Zero means that the peer has ended its stream. The TLS path reports a close_notify
            // in the same way.
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(Direction::Read);
            } else if (errno != EINTR) {
                throw ConnectionClosed(std::string("recv: ") + std::strerror(errno));
            }
        }
    }
    for (;;) {
        ERR_clear_error();
        std::size_t got = 0;
        const int result = SSL_read_ex(ssl_.get(), buffer, size, &got);
        if (result == 1) {
            return got;
        }
        const int error = SSL_get_error(ssl_.get(), result);
        if (error == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        if (!waitToRetryTls(error)) {
            throw ConnectionClosed("TLS read failed: " + drainOpenSslErrors());
        }
    }
}

void Connection::writeAll(std::string_view bytes) {
    if (!fd_) {
        throw ConnectionClosed("connection already closed");
    }
    while (!bytes.empty()) {
        if (!ssl_) {
            // Without this flag, writing to a connection the peer has closed would raise SIGPIPE
            // and could end the process.
            const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent >= 0) {
                // A send may take only part of the data: if 4 of 10 bytes went out, the loop goes
                // on with the other 6.
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(Direction::Write);
            } else if (errno != EINTR) {
                throw ConnectionClosed(std::string("send: ") + std::strerror(errno));
            }
            continue;
        }
        ERR_clear_error();
        std::size_t sent = 0;
        // OpenSSL expects a retried write to repeat the same data. That holds here because bytes
        // is shortened only after a success.
        const int result = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &sent);
        if (result == 1) {
            bytes.remove_prefix(sent);
            continue;
        }
        if (!waitToRetryTls(SSL_get_error(ssl_.get(), result))) {
            throw ConnectionClosed("TLS write failed: " + drainOpenSslErrors());
        }
    }
}

void Connection::closeGracefully() noexcept {
    if (!fd_) {
        return;
    }
    if (ssl_) {
        ERR_clear_error();
        // Called once, which sends close_notify without waiting for the peer's reply.
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    ::shutdown(fd_.get(), SHUT_WR);
    // Closing a socket with unread input can send a reset that destroys the last response on its
    // way. So input is drained until the peer closes, for one second in total: after 300 ms the
    // next poll gets at most 700.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // pollWithStop() may throw and this method is noexcept, so exceptions are swallowed and the
    // resources below are still released.
    try {
        char scratch[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                !pollWithStop(fd_.get(), POLLIN, stop_, static_cast<int>(left.count()))) {
                break;
            }
            const ssize_t got = ::recv(fd_.get(), scratch, sizeof scratch, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
    } catch (...) {
    }
    ssl_.reset();
    fd_.reset();
}

void Connection::abort() noexcept {
    if (!fd_) {
        return;
    }
    // Lingering with a timeout of zero makes the close send a reset and discard unsent data, so
    // the peer sees an error and not a normal end.
    linger hard{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ssl_.reset();
    fd_.reset();
}

void Connection::interruptWaits() noexcept {
    // Wakes a thread waiting on this socket but leaves the descriptor open, so its number cannot
    // be reused while that thread still holds it.
    if (fd_) {
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
}

UniqueFd connectTcp(const std::string& numericHost, std::uint16_t port,
                    const ShutdownSignal& stop) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Accepts numeric addresses only, IPv4 first and then IPv6; no name is looked up.
    if (::inet_pton(AF_INET, numericHost.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, numericHost.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        throw std::runtime_error("not a numeric address: " + numericHost);
    }
    UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS) {
            throw std::system_error(errno, std::generic_category(), "connect");
        }
        // The socket becomes writable when the attempt ends, whether it succeeded or not; SO_ERROR
        // below tells which.
        if (!pollWithStop(fd.get(), POLLOUT, stop, -1)) {
            throw ConnectionClosed("server stopping");
        }
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), "connect");
        }
    }
    return fd;
}

// The port is output only: the kernel picks a free one and its number is stored once the socket is
// listening.
UniqueFd listenOnLoopback(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

UniqueFd listenOnUnixSocket(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw std::invalid_argument("no Unix socket path: " + path);
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen on " + path);
    }
    return fd;
}

std::string peerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text,
                    sizeof text);
    } else if (address.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                    sizeof text);
    }
    return text;
}

// OpenSSL writes to the socket without MSG_NOSIGNAL, so TLS connections need the signal blocked.
// This affects the calling thread and threads it starts later.
void blockSigpipeInThisThread() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace testsupport::detail
