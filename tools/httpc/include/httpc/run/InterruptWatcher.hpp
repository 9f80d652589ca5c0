#pragma once

#include <fl/filesystem/UniqueFd.hpp>
#include <fl/filesystem/Waiting.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace httpc {

/// Turns SIGINT, SIGTERM and SIGHUP into an orderly stop, so that what the run made (its cookie
/// folder, a file half written) is cleaned up before it ends. The signal handler only writes the
/// signal's number into a pipe (async-signal-safe); a watcher thread reads it, raises the flag,
/// makes the cancel descriptor readable (which ends every wait on a FIFO or a device, see
/// waiting()) and runs the action (cancel the outstanding requests) outside any signal context.
///
/// At most one watcher exists per process. The destructor restores the previous handlers.
/// Distinct objects: unsafe (one per process). Shared objects: safe.
class InterruptWatcher {
public:
    /// @throws std::system_error when the pipe or the thread cannot be made, std::logic_error
    ///         when another watcher exists.
    InterruptWatcher();
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    /// Runs on the watcher thread when a signal arrives (and at once if one already has).
    void setAction(std::function<void()> action);
    bool interrupted() const noexcept { return signal_.load() != 0; }
    /// The signal that arrived first, 0 for none.
    int signalNumber() const noexcept { return signal_.load(); }
    /// Waits for the time given or until a signal arrives; true when one did.
    bool waitFor(std::chrono::milliseconds duration) const;
    /// How the run's files wait for a FIFO's other end: as curl's do, until a signal arrives.
    fl::filesystem::Waiting waiting() const noexcept {
        return fl::filesystem::Waiting::asCurl(cancelFd_.get());
    }

private:
    void watch();

    fl::filesystem::UniqueFd readFd_;
    fl::filesystem::UniqueFd writeFd_;
    // An eventfd that the watcher makes readable, for good, when a signal arrives.
    fl::filesystem::UniqueFd cancelFd_;
    std::atomic<int> signal_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable signalled_;
    std::function<void()> action_;
    std::thread thread_;
};

}  // namespace httpc
