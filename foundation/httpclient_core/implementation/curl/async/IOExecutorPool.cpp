#include "curl/async/IOExecutorPool.hpp"

#include "curl/async/CurlIO.hpp"
#include "curl/async/Executor.hpp"
#include "curl/transfer/ConfigurationCheck.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <algorithm>

namespace foundation::httpclient_core::curl {

IOExecutorPool::IOExecutorPool(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread,
                               Logger logger)
    : maxThreads_(maxThreads),
      maxRequestsPerThread_(maxRequestsPerThread),
      // The most transfers the client runs at once, which is as many connections as a multi
      // handle can use well.
      connectionLimit_(transferCapacity(maxThreads, maxRequestsPerThread)),
      logger_(logger) {}

std::uint64_t IOExecutorPool::maxExecutors() noexcept {
    return static_cast<std::uint64_t>(decltype(executors_)().max_size());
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

std::uint64_t IOExecutorPool::numberFor(std::uint64_t id) const {
    const std::uint64_t number = (id / maxRequestsPerThread_) % maxThreads_;
    logger_.debug("Using IOExecutor #", number);
    return number;
}

Executor<CurlIO>& IOExecutorPool::select(std::uint64_t id) {
    const std::uint64_t number = numberFor(id);
    if (executors_.size() <= number) {
        // Room grows with the executors made, never for maxThreads up front (which may be far
        // more than could ever be allocated). It is made before any executor, so that a made
        // executor always finds its place; the executors themselves never move.
        executors_.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(
            number + 1, std::min<std::uint64_t>(2 * executors_.size(), maxThreads_))));
    }
    while (executors_.size() <= number) {
        auto executor = std::make_unique<Executor<CurlIO>>(logger_);
        executor->role().setLogger(logger_);
        executor->role().setMaxConnections(connectionLimit_);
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
    // An executor that does not exist yet carries no request, so none is made for the id: an
    // id that was never handed out must not make every executor below its number.
    const std::uint64_t number = numberFor(id);
    if (number < executors_.size()) {
        executors_[number]->role().cancelRequest(id);
    }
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
