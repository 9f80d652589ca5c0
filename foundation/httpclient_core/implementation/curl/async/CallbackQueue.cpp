#include "curl/async/CallbackQueue.hpp"

#include <utility>

namespace foundation::httpclient_core::curl {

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
    itemAvailable_.notify_one();
}

void CallbackQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(Item{nullptr, true});
    }
    itemAvailable_.notify_one();
}

void CallbackQueue::run() {
    Item item;
    Logger logger;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        itemAvailable_.wait(lock, [this] { return !callbacks_.empty(); });
        item = std::move(callbacks_.front());
        callbacks_.pop_front();
        logger = logger_;
    }
    if (item.stop) {
        onStopped_();
        return;
    }
    try {
        item.callback();
    } catch (...) {
        logger.error(std::current_exception(), "Exception thrown by callback.");
    }
}

}  // namespace foundation::httpclient_core::curl
