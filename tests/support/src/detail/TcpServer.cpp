#include "detail/TcpServer.hpp"

#include "detail/Connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport::detail {

// port_ is declared before listener_, so its default 0 is in place before listenOnLoopback()
// writes the real port.
TcpServer::TcpServer(ConnectionFn onConnection)
    : onConnection_(std::move(onConnection)), listener_(listenOnLoopback(port_)) {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpServer::TcpServer(ConnectionFn onConnection, const std::string& unixSocketPath)
    : onConnection_(std::move(onConnection)),
      unixSocketPath_(unixSocketPath),
      listener_(listenOnUnixSocket(unixSocketPath)) {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpServer::~TcpServer() {
    stop();
}

void TcpServer::stop() noexcept {
    std::lock_guard<std::mutex> stopping(stopMutex_);
    stop_.trigger();
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // The accept thread has ended, so no thread is added any more.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(connectionThreads_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (listener_ && !unixSocketPath_.empty()) {
        ::unlink(unixSocketPath_.c_str());
    }
    listener_.reset();
}

void TcpServer::acceptLoop() noexcept {
    blockSigpipeInThisThread();
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the thread starts, so a connection whose thread fails to start still uses
        // up an index.
        const std::size_t index = accepted_++;
        try {
            connectionThreads_.emplace_back([this, index, fd = client.get()] {
                blockSigpipeInThisThread();
                try {
                    onConnection_(UniqueFd(fd), index, stop_);
                } catch (...) {
                    // The connection function reports its own failures; nothing may escape.
                }
            });
            client.release();  // The thread owns it now.
        } catch (...) {
            // No thread could be started: the socket closes here and the client sees that.
        }
        changed_.notify_all();
    }
}

std::size_t TcpServer::acceptedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

bool TcpServer::waitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

}  // namespace testsupport::detail
