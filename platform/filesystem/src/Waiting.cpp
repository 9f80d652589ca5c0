#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/Waiting.hpp>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace fl::filesystem {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is ready for `events`; a hang-up or an error counts as ready (the
// next call reports it).
void awaitReady(int fd, short events, const Waiting& waiting, const std::string& name) {
    const bool limited = waiting.stallLimit().count() >= 0;
    const Clock::time_point deadline = Clock::now() + waiting.stallLimit();
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {waiting.cancelFd(), POLLIN, 0}};
        int timeout = -1;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int ready = ::poll(fds, waiting.cancelFd() >= 0 ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError::fromErrno(name, errno, "cannot wait for it");
        }
        if (waiting.cancelFd() >= 0 && fds[1].revents != 0) {
            throw FileError(name, std::make_error_code(std::errc::operation_canceled),
                            "interrupted");
        }
        if (ready > 0) {
            return;
        }
        throw FileError(name, std::make_error_code(std::errc::timed_out),
                        "its other end took nothing for " +
                            std::to_string(waiting.stallLimit().count()) + " ms");
    }
}

// Blocks SIGPIPE on this thread for a write, and takes back the one the write raised: the
// process's disposition (a host's, which may be the default that ends it) is never consulted.
class SigpipeBlock {
public:
    SigpipeBlock() noexcept {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe, &previous_) == 0;
    }
    ~SigpipeBlock() {
        if (!blocked_) {
            return;
        }
        if (raised_ && !pendingBefore_) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void raised() noexcept { raised_ = true; }

private:
    sigset_t previous_{};
    bool blocked_ = false;
    bool pendingBefore_ = false;
    bool raised_ = false;
};

}  // namespace

std::size_t readSome(int fd, char* buffer, std::size_t size, const Waiting& waiting,
                     const std::string& name) {
    for (;;) {
        if (waiting.waitsForPeer()) {
            // Before the read: a FIFO that no writer has opened yet reads as its end, where
            // poll waits for the writer; and a wait in poll can be cancelled.
            awaitReady(fd, POLLIN, waiting, name);
        }
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            throw FileError::fromErrno(name, errno, "cannot read");
        }
        if (!waiting.waitsForPeer()) {
            return 0;
        }
        awaitReady(fd, POLLIN, waiting, name);
    }
}

void writeAll(int fd, std::string_view bytes, const Waiting& waiting, const std::string& name) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // A regular file takes every write at once and has no reader to lose: nothing to wait
        // for, no signal to hold back.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                throw FileError::fromErrno(name, n < 0 ? errno : EIO, "cannot write");
            }
        }
        return;
    }
    SigpipeBlock block;
    while (!bytes.empty()) {
        if (waiting.cancelFd() >= 0) {
            awaitReady(fd, POLLOUT, waiting, name);
        }
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            awaitReady(fd, POLLOUT, waiting, name);
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        if (error == EPIPE) {
            block.raised();
        }
        throw FileError::fromErrno(name, error, "cannot write");
    }
}

}  // namespace fl::filesystem
