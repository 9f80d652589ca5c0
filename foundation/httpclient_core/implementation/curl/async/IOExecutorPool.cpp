#include "curl/async/IOExecutorPool.hpp"

#include "curl/async/CurlIO.hpp"
#include "curl/async/Executor.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <climits>

namespace foundation::httpclient_core::curl {

namespace {

// The most transfers the client runs at once, which is as many connections as a multi handle
// can use well.
long connectionLimit(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread) {
    const std::uint64_t limit = maxThreads * maxRequestsPerThread;
    if (maxRequestsPerThread != 0 && limit / maxRequestsPerThread != maxThreads) {
        return LONG_MAX;
    }
    return limit > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(limit);
}

}  // namespace

IOExecutorPool::IOExecutorPool(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread,
                               Logger logger)
    : maxThreads_(maxThreads), maxRequestsPerThread_(maxRequestsPerThread), logger_(logger) {
    executors_.reserve(maxThreads_);
}

IOExecutorPool::~IOExecutorPool() {
    shutDown();
}

void IOExecutorPool::shutDown() noexcept {
    std::vector<std::unique_ptr<Executor<CurlIO>>> executors;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        for (auto& executor : executors_) {
            executor->role().cancelAllRequests();
        }
        executors.swap(executors_);
    } catch (...) {
        // The executors' own stop cancels what they carry as they are destroyed.
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        executors.swap(executors_);
    }
    // Outside the lock: a handler that the executors still run may call cancelRequest().
    // Each executor's destruction stops it and waits for its threads; what it carried has
    // given its handle back by then.
    for (auto& executor : executors) {
        executor.reset();
    }
}

bool IOExecutorPool::runsOnCurrentThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& executor : executors_) {
        if (executor->runsOnCurrentThread() || executor->role().callbackRunsOnCurrentThread()) {
            return true;
        }
    }
    return false;
}

Executor<CurlIO>& IOExecutorPool::select(std::uint64_t id) {
    const std::uint64_t number = (id / maxRequestsPerThread_) % maxThreads_;
    logger_.debug("Using IOExecutor #", number);
    while (executors_.size() <= number) {
        auto executor = std::make_unique<Executor<CurlIO>>(logger_);
        executor->role().setLogger(logger_);
        executor->role().setMaxConnections(connectionLimit(maxThreads_, maxRequestsPerThread_));
        executors_.push_back(std::move(executor));  // room was reserved: cannot throw
        logger_.debug("Created IOExecutor #", executors_.size() - 1);
    }
    return *executors_.at(number);
}

void IOExecutorPool::schedule(AsyncRequest&& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        throw HttpRequestFailedException("Http client is shutting down: request refused");
    }
    const std::uint64_t id = request.id();
    Executor<CurlIO>& executor = select(id);
    executor.role().addRequest(std::move(request));  // moves it only on success
    try {
        executor.start();
    } catch (...) {
        // No thread runs this executor, so no pass has taken the request up: the caller gets
        // it back whole and can report the failure instead of leaving it to a later start.
        if (auto withdrawn = executor.role().withdrawRequest(id)) {
            request = std::move(*withdrawn);
        }
        throw;
    }
}

void IOExecutorPool::cancelRequest(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return;  // everything was cancelled when the shutdown began
    }
    select(id).role().cancelRequest(id);
}

void IOExecutorPool::cancelAllRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& executor : executors_) {
        executor->role().cancelAllRequests();
    }
}

std::size_t IOExecutorPool::executorCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return executors_.size();
}

}  // namespace foundation::httpclient_core::curl
