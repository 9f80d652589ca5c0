/*
 * Holds a loopback port by binding a socket to it without listening, so connection attempts are
 * refused for as long as the object lives.
 */
#include "testsupport/UnusedPort.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

UnusedPort::UnusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    // The zeroed port lets the kernel choose a free one, which getsockname() then reports.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved before close() can overwrite errno. The destructor does not run when a constructor
        // throws, so the socket is closed here.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "bind 127.0.0.1:0");
    }
    port_ = ntohs(address.sin_port);
}

UnusedPort::~UnusedPort() {
    ::close(fd_);
}

std::string UnusedPort::url(std::string_view path, std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testsupport
