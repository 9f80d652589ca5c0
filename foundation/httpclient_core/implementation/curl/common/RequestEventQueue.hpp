#pragma once

#include "curl/common/Logger.hpp"

#include <foundation/httpclient_core/RequestObserver.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace foundation::httpclient_core::curl {

/// The role of a client's observer thread (an Executor<RequestEventQueue>): the events of the
/// client's requests, queued by whichever thread sees them happen, told to their observers one
/// after another on this one thread.
///
/// Queueing never waits for an observer and never fails a request: an event that finds
/// RequestObserver::EVENT_BACKLOG others still queued, or no memory, is dropped and counted,
/// and the count is told to its observer after the events queued before it. An observer that
/// throws is logged at error level; the next event is told as usual. A stop ends the thread
/// once everything queued before it has been told.
///
/// Lock order: innermost. Events are queued under a CurlIO's mutex too; observers are called
/// without the lock.
/// Distinct objects: safe. Shared objects: safe (run() only on the executor's thread).
class RequestEventQueue {
public:
    explicit RequestEventQueue(std::function<void()> onStopped);
    RequestEventQueue(const RequestEventQueue&) = delete;
    RequestEventQueue& operator=(const RequestEventQueue&) = delete;

    /// Where the exceptions of observers are logged. Call it before the first start.
    void setLogger(Logger logger);

    /// Queues the event for the observer (not null).
    void post(const std::shared_ptr<RequestObserver>& observer, RequestEvent&& event) noexcept;

    /// Ends the thread once every event queued so far has been told.
    void stop() noexcept;

    /// One pass: waits for events and tells them.
    void run();

    /// Events queued and not yet taken by the thread, for tests.
    std::size_t backlog() const;

private:
    struct Entry {
        std::shared_ptr<RequestObserver> observer;
        RequestEvent event;
    };
    struct Dropped {
        std::shared_ptr<RequestObserver> observer;
        std::uint64_t count = 0;
    };
    void countDropLocked(const std::shared_ptr<RequestObserver>& observer) noexcept;

    std::function<void()> onStopped_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::vector<Entry> entries_;
    std::vector<Dropped> dropped_;
    bool stopping_ = false;
    bool waiting_ = false;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
