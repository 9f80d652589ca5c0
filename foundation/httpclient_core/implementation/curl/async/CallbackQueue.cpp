#include "curl/async/CallbackQueue.hpp"

#include <utility>

namespace foundation::httpclient_core::curl {

CallbackQueue::CallbackQueue(std::function<void()> onStopped) : onStopped_(std::move(onStopped)) {}

void CallbackQueue::invokeLater(std::function<void()> callback) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.emplace_back([callback = std::move(callback)] {
            callback();
            return true;
        });
    }
    itemAvailable_.notify_one();
}

void CallbackQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.emplace_back([] { return false; });
    }
    itemAvailable_.notify_one();
}

void CallbackQueue::run() {
    std::function<bool()> item;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        itemAvailable_.wait(lock, [this] { return !callbacks_.empty(); });
        item = std::move(callbacks_.front());
        callbacks_.pop_front();
    }
    if (!item()) {
        onStopped_();
    }
}

}  // namespace foundation::httpclient_core::curl
