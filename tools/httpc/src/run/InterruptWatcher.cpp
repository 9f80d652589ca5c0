#include "httpc/run/InterruptWatcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace httpc {

namespace {

std::atomic<int> pipeWriteEnd{-1};
// The signals that stop a run in order, and what handled them before.
constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[std::size(watchedSignals)] = {};

// 0 on the pipe asks the watcher thread to end.
constexpr unsigned char STOP_BYTE = 0;

extern "C" void onSignal(int number) {
    const int savedErrno = errno;
    const int fd = pipeWriteEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        // A full pipe already holds a wake-up; dropping this one loses nothing.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

InterruptWatcher::InterruptWatcher() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    readFd_.reset(fds[0]);
    writeFd_.reset(fds[1]);
    cancelFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancelFd_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ::fcntl(writeFd_.get(), F_SETFL, O_NONBLOCK);
    int expected = -1;
    if (!pipeWriteEnd.compare_exchange_strong(expected, writeFd_.get())) {
        throw std::logic_error("only one InterruptWatcher per process");
    }
    try {
        thread_ = std::thread([this] { watch(); });
    } catch (...) {
        pipeWriteEnd.store(-1);  // no handler is installed yet; the pipe closes with its owners
        throw;
    }

    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i) {
        ::sigaction(watchedSignals[i], &action, &previousActions[i]);
    }
}

InterruptWatcher::~InterruptWatcher() {
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i) {
        ::sigaction(watchedSignals[i], &previousActions[i], nullptr);
    }
    pipeWriteEnd.store(-1);
    const unsigned char byte = STOP_BYTE;
    // The pipe is empty or nearly so once the handlers are gone; retry until the byte is in.
    while (::write(writeFd_.get(), &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd out{writeFd_.get(), POLLOUT, 0};
        ::poll(&out, 1, -1);
    }
    thread_.join();
}

void InterruptWatcher::setAction(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
    if (interrupted() && action_) {
        action_();
    }
}

bool InterruptWatcher::waitFor(std::chrono::milliseconds duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return signalled_.wait_for(lock, duration, [this] { return interrupted(); });
}

void InterruptWatcher::watch() {
    for (;;) {
        unsigned char byte = STOP_BYTE;
        const ssize_t n = ::read(readFd_.get(), &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || byte == STOP_BYTE) {
            return;
        }
        int none = 0;
        signal_.compare_exchange_strong(none, static_cast<int>(byte));
        const std::uint64_t one = 1;
        // Readable from now on: it is never read.
        [[maybe_unused]] const auto written = ::write(cancelFd_.get(), &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_.notify_all();
        if (action_) {
            try {
                action_();
            } catch (...) {
                // Cancelling is best effort; the progress callbacks stop the transfers anyway.
            }
        }
    }
}

}  // namespace httpc
