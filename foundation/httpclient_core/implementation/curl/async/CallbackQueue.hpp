#pragma once

#include "curl/common/Logger.hpp"

#include <semaphore.h>

#include <functional>
#include <list>
#include <mutex>

namespace foundation::httpclient_core::curl {

/// The role of an Executor<CallbackQueue>: a first-in, first-out queue of callbacks with one
/// consumer, the executor's thread. A CurlIO queues the completions of each of its passes here
/// as one callback, so completions run one after another and never on the I/O thread.
///
/// One item per pass, so the executor's loop test sits between any two callbacks. A stop
/// marker queued by stop() ends the thread once every callback before it has run; callbacks
/// queued behind it wait for the next start. A throwing callback is logged at error level and
/// the queue goes on with the next one: ending the thread there would strand every callback
/// behind it until something started the executor again.
///
/// Lock order: innermost of the asynchronous engine; callbacks run without the lock, so a
/// callback may queue another one.
/// Distinct objects: safe. Shared objects: safe (run() only on the executor's thread).
class CallbackQueue {
public:
    explicit CallbackQueue(std::function<void()> onStopped);
    CallbackQueue(const CallbackQueue&) = delete;
    CallbackQueue& operator=(const CallbackQueue&) = delete;

    /// Where the exceptions of callbacks are logged. Call it before the first start.
    void setLogger(Logger logger);

    /// Queues the callback and returns; never runs it itself. An empty callback is accepted
    /// (running it throws std::bad_function_call, which is logged like any other failure).
    /// @throws std::bad_alloc
    void invokeLater(std::function<void()> callback);

    /// Queues the stop marker behind every callback queued so far. @throws std::bad_alloc
    void stop();

    /// One pass: waits for an item and runs it; what the callback throws is logged here.
    void run();

private:
    std::function<void()> onStopped_;
    struct Item {
        std::function<void()> callback;
        bool stop = false;  // the stop marker
    };
    // Counts the queued items. The consumer sleeps on it only when the queue is empty, and a
    // producer makes a system call only when the consumer sleeps: a hand-off costs one wake and
    // one wait, where a condition variable costs a third call for the mutex it hands back.
    class ItemCount {
    public:
        ItemCount();
        ~ItemCount();
        ItemCount(const ItemCount&) = delete;
        ItemCount& operator=(const ItemCount&) = delete;
        void post() noexcept;
        void wait() noexcept;

    private:
        sem_t semaphore_;
    };

    std::list<Item> callbacks_;
    std::mutex mutex_;
    ItemCount itemsQueued_;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
