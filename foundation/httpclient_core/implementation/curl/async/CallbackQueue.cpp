/*
 * Hands callbacks from any thread to the one that calls run, which takes a single item per call
 * and blocks while there is none. The mutex guards the list and the logger, while the semaphore
 * counts the queued items. A stop is queued like a callback, so those queued earlier run first.
 */
#include "curl/async/CallbackQueue.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

namespace foundation::httpclient_core::curl {

CallbackQueue::ItemCount::ItemCount() {
    // Shared between the threads of this process only, and starting at zero items.
    if (sem_init(&semaphore_, 0, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "sem_init");
    }
}

CallbackQueue::ItemCount::~ItemCount() {
    sem_destroy(&semaphore_);
}

void CallbackQueue::ItemCount::post() noexcept {
    // Fails only beyond SEM_VALUE_MAX queued items, which memory runs out long before.
    sem_post(&semaphore_);
}

void CallbackQueue::ItemCount::wait() noexcept {
    // A signal can interrupt the wait without an item having arrived, so it starts again.
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
}

CallbackQueue::CallbackQueue(std::function<void()> onStopped) : onStopped_(std::move(onStopped)) {}

void CallbackQueue::setLogger(Logger logger) {
    std::lock_guard<std::mutex> lock(mutex_);
    logger_ = std::move(logger);
}

void CallbackQueue::invokeLater(std::function<void()> callback) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(Item{std::move(callback), false});
    }
    itemsQueued_.post();
}

void CallbackQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(Item{nullptr, true});
    }
    itemsQueued_.post();
}

void CallbackQueue::run() {
    Item item;
    Logger logger;
    // Every post follows the push of its item, so after the wait an item is there.
    itemsQueued_.wait();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        item = std::move(callbacks_.front());
        callbacks_.pop_front();
        // Copied under the lock, so setLogger may run during the callback. The callback itself
        // runs unlocked and can therefore queue more work.
        logger = logger_;
    }
    if (item.stop) {
        onStopped_();
        return;
    }
    try {
        item.callback();
    } catch (...) {
        // The exception ends here, so one failing callback does not keep later ones from running.
        logger.error(std::current_exception(), "Exception thrown by callback.");
    }
}

}  // namespace foundation::httpclient_core::curl
