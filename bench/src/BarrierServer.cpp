/*
 * Forks a child that answers HTTP requests in rounds from a single-threaded poll loop, while the
 * parent steers it through two pipes. The child counts complete requests over its connections,
 * writes one byte to the first pipe when enough are held, then blocks on the second until the
 * parent sends a byte. The parent therefore calls waitAllArrived() and then release() once per
 * round, in that order.
 */
#include "BarrierServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace httpclient::bench {

namespace {

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct Peer {
    int fd;
    std::string received;
    std::size_t waiting = 0;  // complete requests not yet answered
};

// Runs in the child until it is killed.
[[noreturn]] void serve(int listener, std::size_t expected, int arrived, int release) {
    // Content-Length has to equal the body's length, or a kept-alive client would look for the
    // next answer at the wrong place.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: application/octet-stream\r\n\r\n" +
        std::string(100, 'x');
    std::vector<Peer> peers;
    std::size_t held = 0;
    char buffer[4096];
    for (;;) {
        // Rebuilt on every pass so that fds[0] is the listener and fds[i] belongs to peers[i - 1];
        // the read loop depends on that pairing.
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (const auto& peer : peers) {
            fds.push_back({peer.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::_exit(1);
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                peers.push_back(Peer{fd, {}, 0});
            }
        }
        // Bounded by fds, not peers: a peer accepted just above has no poll result yet and gets
        // its turn on the next pass.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            Peer& peer = peers[i - 1];
            const ssize_t n = ::read(peer.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(peer.fd);
                // Only marked here. Erasing inside the loop would shift the later peers and break
                // the i - 1 pairing.
                peer.fd = -1;
                continue;
            }
            peer.received.append(buffer, static_cast<std::size_t>(n));
            // A GET has no body, so the blank line ends it. One and a half requests in the buffer
            // add 1 to both counters and leave the half for the next read.
            for (std::size_t end; (end = peer.received.find("\r\n\r\n")) != std::string::npos;) {
                peer.received.erase(0, end + 4);
                ++peer.waiting;
                ++held;
            }
        }
        peers.erase(std::remove_if(peers.begin(), peers.end(),
                                   [](const Peer& peer) { return peer.fd < 0; }),
                    peers.end());
        if (held >= expected) {
            char byte = 1;
            // The read blocks the whole loop, so nothing is answered or accepted until the parent
            // releases the round.
            if (::write(arrived, &byte, 1) != 1 || ::read(release, &byte, 1) != 1) {
                ::_exit(0);
            }
            for (auto& peer : peers) {
                for (; peer.waiting > 0; --peer.waiting) {
                    if (::write(peer.fd, answer.data(), answer.size()) < 0) {
                        break;
                    }
                }
            }
            held = 0;
        }
    }
}

}  // namespace

BarrierServer::BarrierServer(std::size_t expected) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    // The port stays 0, which lets the kernel choose a free one; getsockname() then reads it back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("bind/listen");
    }
    port_ = ntohs(address.sin_port);
    int arrivedPipe[2];
    int releasePipe[2];
    if (::pipe2(arrivedPipe, O_CLOEXEC) != 0 || ::pipe2(releasePipe, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    // The socket is already listening, so connections made before the child first polls wait in
    // the backlog and no readiness signal is needed.
    child_ = ::fork();
    if (child_ < 0) {
        fail("fork");
    }
    if (child_ == 0) {
        ::close(arrivedPipe[0]);
        ::close(releasePipe[1]);
        serve(listener, expected, arrivedPipe[1], releasePipe[0]);
    }
    ::close(listener);
    ::close(arrivedPipe[1]);
    ::close(releasePipe[0]);
    arrived_ = arrivedPipe[0];
    release_ = releasePipe[1];
}

BarrierServer::~BarrierServer() {
    ::close(arrived_);
    ::close(release_);
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

bool BarrierServer::waitAllArrived() {
    pollfd fd{arrived_, POLLIN, 0};
    char byte = 0;
    // Reading consumes the round's byte; left in the pipe, it would make the next round look full
    // at once.
    return ::poll(&fd, 1, 60'000) == 1 && ::read(arrived_, &byte, 1) == 1;
}

// A byte sent before the round is full stays in the pipe and lets that round through without
// waiting.
void BarrierServer::release() {
    const char byte = 1;
    if (::write(release_, &byte, 1) != 1) {
        fail("release");
    }
}

}  // namespace httpclient::bench
