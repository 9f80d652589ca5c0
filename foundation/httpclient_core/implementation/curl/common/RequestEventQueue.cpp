#include "curl/common/RequestEventQueue.hpp"

#include "curl/common/FaultInjection.hpp"

#include <utility>

namespace foundation::httpclient_core::curl {

RequestEventQueue::RequestEventQueue(std::function<void()> onStopped)
    : onStopped_(std::move(onStopped)) {}

void RequestEventQueue::setLogger(Logger logger) {
    std::lock_guard<std::mutex> lock(mutex_);
    logger_ = std::move(logger);
}

void RequestEventQueue::countDropLocked(const std::shared_ptr<RequestObserver>& observer) noexcept {
    for (Dropped& dropped : dropped_) {
        if (dropped.observer == observer) {
            ++dropped.count;
            return;
        }
    }
    try {
        faults::allocationPoint();
        dropped_.push_back(Dropped{observer, 1});
    } catch (...) {
        // Not even the count has room: this drop goes untold.
    }
}

void RequestEventQueue::post(const std::shared_ptr<RequestObserver>& observer,
                             RequestEvent&& event) noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.size() >= RequestObserver::EVENT_BACKLOG) {
            countDropLocked(observer);
            return;
        }
        try {
            faults::allocationPoint();
            entries_.push_back(Entry{observer, std::move(event)});
        } catch (...) {
            countDropLocked(observer);
            return;
        }
        if (waiting_) {
            waiting_ = false;
            queued_.notify_one();
        }
    } catch (...) {
        // A lock that fails: the event is lost, the request is not.
    }
}

void RequestEventQueue::stop() noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queued_.notify_one();
    } catch (...) {
        // The executor's destructor waits for the thread either way.
    }
}

std::size_t RequestEventQueue::backlog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void RequestEventQueue::run() {
    std::vector<Entry> batch;
    std::vector<Dropped> dropped;
    Logger logger;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (entries_.empty() && dropped_.empty() && !stopping_) {
            waiting_ = true;
            queued_.wait(lock);
        }
        waiting_ = false;
        if (entries_.empty() && dropped_.empty()) {
            stopping_ = false;
            onStopped_();
            return;
        }
        batch.swap(entries_);
        dropped.swap(dropped_);
        logger = logger_;
    }
    for (Entry& entry : batch) {
        try {
            entry.observer->onEvent(entry.event);
        } catch (...) {
            logger.error(std::current_exception(), "Exception thrown by the request observer for ",
                         toString(entry.event.kind), " of request #", entry.event.id, ".");
        }
    }
    // After the events queued before the drops, and before any queued after them.
    for (Dropped& entry : dropped) {
        try {
            entry.observer->onEventsDropped(entry.count);
        } catch (...) {
            logger.error(std::current_exception(),
                         "Exception thrown by the request observer for dropped events.");
        }
    }
}

}  // namespace foundation::httpclient_core::curl
