#pragma once

#include "curl/common/FaultInjection.hpp"
#include "curl/common/Logger.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace foundation::httpclient_core::curl {

namespace detail {

// A role may ask for a hook on its thread before any pass runs (the I/O role masks signals).
template <class Role, class = void>
struct HasThreadStarted : std::false_type {};
template <class Role>
struct HasThreadStarted<Role, std::void_t<decltype(Role::threadStarted())>> : std::true_type {};

}  // namespace detail

/// Runs one role object on a thread of its own, one pass (Role::run) after another.
///
/// The role does the work and keeps every queue; the executor owns the thread, starts it on
/// demand, starts a new one after the role has stopped (Role calls the onStopped function it
/// was constructed with) or a pass has thrown, and winds it down when it is destroyed (it
/// calls Role::stop and waits). No exception leaves the thread: it is logged and the executor
/// counts as stopped, with the role's queues kept for the next start.
///
/// Role requirements: a constructor from std::function<void()> (onStopped, to be called only
/// from inside run), void run(), void stop() (called from another thread; must lead a later
/// pass to call onStopped). Optionally static void threadStarted() noexcept, called first on
/// every new thread.
///
/// Lock order: the role's lock, then this executor's (onStopped runs under the role's lock);
/// the executor never calls into the role while holding its own.
/// Neither copyable nor movable (the role points back at it).
/// Distinct objects: safe. Shared objects: safe; the destructor must not run on the executor's
/// own thread.
template <class Role>
class Executor {
public:
    /// Constructs the role; starts no thread.
    explicit Executor(Logger logger) : role_([this] { onStopped(); }), logger_(std::move(logger)) {}

    /// Stops the role if its thread runs, waits for it to end and joins it.
    ~Executor() {
        try {
            std::unique_lock<std::mutex> lock(mutex_);
            if (started_ && !stopped_) {
                lock.unlock();
                try {
                    role_.stop();
                } catch (...) {
                    // Nothing to tell; an I/O role still ends once its transfers are over.
                }
                lock.lock();
                stateChanged_.wait(lock, [this] { return !started_ || stopped_; });
            }
            if (thread_.joinable()) {
                thread_.join();
            }
        } catch (...) {
            // A failing lock or join leaves nothing sensible to do in a destructor.
        }
    }

    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    /// Makes sure a thread runs the role; returns once that thread has started. A call while
    /// the thread runs changes nothing and logs nothing.
    /// @throws std::system_error when no thread can be created (the role keeps its work).
    void start() {
        // The common case, a thread that runs, without the lock. A role stops under its own
        // lock after finding its queues empty, and work is queued under that lock before
        // start() is called, so a stop that this read misses saw that work and did not happen.
        if (alive_.load(std::memory_order_acquire)) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (started_ && !stopped_) {
            return;
        }
        if (thread_.joinable()) {
            thread_.join();  // an earlier run, already stopped: it no longer needs the mutex
        }
        started_ = false;
        stopped_ = false;
        std::promise<bool> ready;
        std::future<bool> answer = ready.get_future();
        logger_.debug("Starting new executor thread.");
        if (faults::failHere(faults::Site::ThreadStart)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        thread_ = std::thread(
            [this, ready = std::move(ready)]() mutable { threadMain(std::move(ready)); });
        // The thread answers before it takes any lock, so waiting under the mutex is safe.
        started_ = answer.get();
        alive_.store(started_, std::memory_order_release);
        logger_.debug("Executor thread has started.");
    }

    /// The role, for the owner's queue operations (which lock the role's own mutex).
    Role& role() noexcept { return role_; }

    /// Whether the calling thread is this executor's thread (the owner must then not destroy
    /// the executor here: it would wait for itself).
    bool runsOnCurrentThread() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    }

    /// Whether a thread runs the role now (it may stop right after the answer).
    bool isRunning() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_ && !stopped_;
    }

private:
    void onStopped() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            running_ = false;
            alive_.store(false, std::memory_order_release);
        }
        stateChanged_.notify_all();
    }

    void threadMain(std::promise<bool> ready) noexcept {
        if constexpr (detail::HasThreadStarted<Role>::value) {
            Role::threadStarted();
        }
        {
            // Answered and let go at once: the answer's state then ends with start(), not when
            // this thread ends, which may be long after and at a moment with no descriptor to
            // spare (the sanitizers' type checks need one the first time they see a type).
            std::promise<bool> answer = std::move(ready);
            answer.set_value(true);
        }
        try {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                running_ = true;
            }
            do {
                try {
                    role_.run();
                } catch (...) {
                    logger_.error(std::current_exception(), "Exception thrown by executor role.");
                    onStopped();
                }
            } while (running_.load());
        } catch (...) {
            // Only a failing lock gets here; the thread cannot go on without it.
        }
        logger_.debug("Executor thread has ended");
    }

    Role role_;
    bool started_ = false;
    bool stopped_ = false;
    // Read by the thread between passes without the lock; written under the lock.
    std::atomic<bool> running_{false};
    // started_ && !stopped_, for start()'s test without the lock; written under the lock.
    std::atomic<bool> alive_{false};
    mutable std::mutex mutex_;
    std::thread thread_;
    std::condition_variable stateChanged_;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
