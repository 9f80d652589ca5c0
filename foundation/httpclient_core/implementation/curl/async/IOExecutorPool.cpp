#include "curl/async/IOExecutorPool.hpp"

#include "curl/async/CurlIO.hpp"
#include "curl/async/Executor.hpp"
#include "curl/transfer/ConfigurationCheck.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <algorithm>
#include <iterator>

namespace foundation::httpclient_core::curl {

IOExecutorPool::IOExecutorPool(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread,
                               Logger logger)
    : maxThreads_(maxThreads),
      maxRequestsPerThread_(maxRequestsPerThread),
      // The most transfers the client runs at once, which is as many connections as a multi
      // handle can use well.
      connectionLimit_(transferCapacity(maxThreads, maxRequestsPerThread)),
      logger_(std::move(logger)) {}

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

namespace {

// An origin table this large holds mostly origins with nothing in flight: those are forgotten,
// so a client that talks to many hosts over its life keeps only the busy ones.
constexpr std::size_t ORIGINS_KEPT = 1024;

}  // namespace

std::shared_ptr<OriginLoad>& IOExecutorPool::originRecord(const std::string& key, bool& known) {
    auto found = origins_.find(key);
    known = found != origins_.end();
    if (known) {
        return found->second;
    }
    if (origins_.size() >= ORIGINS_KEPT) {
        for (auto entry = origins_.begin(); entry != origins_.end();) {
            entry = entry->second->inFlight.load(std::memory_order_acquire) == 0
                        ? origins_.erase(entry)
                        : std::next(entry);
        }
    }
    // Made before it enters the table, so that the table never holds an empty record.
    auto record = std::make_shared<OriginLoad>();
    return origins_.emplace(key, std::move(record)).first->second;
}

std::size_t IOExecutorPool::leastBusyOrNew() {
    std::size_t best = executors_.size();
    std::size_t bestLoad = 0;
    for (std::size_t number = 0; number < executors_.size(); ++number) {
        const std::size_t load = executors_[number]->role().load();
        if (load == 0) {
            return number;
        }
        if (best == executors_.size() || load < bestLoad) {
            best = number;
            bestLoad = load;
        }
    }
    if (executors_.size() < maxThreads_ || executors_.empty()) {
        // Room grows with the executors made, never for maxThreads up front (which may be far
        // more than could ever be allocated). It is made before the executor, so that a made
        // executor always finds its place; the executors themselves never move.
        executors_.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::size_t>(2 * executors_.size(), 1), maxThreads_)));
        auto executor = std::make_unique<Executor<CurlIO>>(logger_);
        executor->role().setLogger(logger_);
        executor->role().setMaxConnections(connectionLimit_);
        executors_.push_back(std::move(executor));  // room was reserved: cannot throw
        logger_.debug("Created IOExecutor #", executors_.size() - 1);
        return executors_.size() - 1;
    }
    return best;
}

std::size_t IOExecutorPool::place(OriginLoad& origin, bool known, bool multiplexes) {
    std::size_t number = origin.executor;
    if (known && !multiplexes && origin.inFlight.load(std::memory_order_acquire) != 0 &&
        number < executors_.size() && executors_[number]->role().load() >= maxRequestsPerThread_) {
        // An origin whose requests cannot share a connection gains nothing from one thread once
        // that thread has a full run of them: the next one goes to the least busy thread (a new
        // one while fewer than maxThreads exist), which keeps connections of its own to it.
        number = leastBusyOrNew();
        logger_.debug("Using IOExecutor #", number);
        return number;
    }
    if (!known || origin.inFlight.load(std::memory_order_acquire) == 0) {
        const std::size_t previous = known ? origin.executor : executors_.size();
        number = leastBusyOrNew();
        // Back where its connections are, unless that executor is now busier than the choice.
        if (previous < executors_.size() && previous != number &&
            executors_[previous]->role().load() <= executors_[number]->role().load()) {
            number = previous;
        }
        origin.executor = number;
    }
    logger_.debug("Using IOExecutor #", number);
    return number;
}

void IOExecutorPool::schedule(AsyncRequest&& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        throw HttpRequestFailedException("Http client is shutting down: request refused");
    }
    bool known = false;
    std::shared_ptr<OriginLoad>& origin = originRecord(originOf(request.url()), known);
    const std::shared_ptr<OriginLoad> record = origin;
    // Over HTTP/2 (HTTPS where the configuration allows it, until the origin answers over
    // HTTP/1.x) requests of one origin share its connection; otherwise each needs one.
    const CurlEasyHandle* handle = request.easyRecord();
    const bool multiplexes = handle != nullptr && handle->pipeWait() &&
                             !record->singleUse.load(std::memory_order_relaxed);
    Executor<CurlIO>& executor = *executors_.at(place(*record, known, multiplexes));
    const std::uint64_t id = request.id();
    if (record->singleUse.load(std::memory_order_relaxed) && request.easyRecord() != nullptr) {
        // Known not to multiplex: waiting for another request's connection would only hold
        // this one back.
        request.easyRecord()->stopPipeWait();
    }
    request.setOriginTicket(OriginTicket(record));
    try {
        executor.role().addRequest(std::move(request));  // moves it only on success
    } catch (...) {
        request.releaseOriginTicket();
        throw;
    }
    try {
        executor.start();
    } catch (...) {
        // No thread runs this executor, so no pass has taken the request up: the caller gets
        // it back whole and can report the failure instead of leaving it to a later start.
        if (auto withdrawn = executor.role().withdrawRequest(id)) {
            request = std::move(*withdrawn);
            request.releaseOriginTicket();
        }
        throw;
    }
}

void IOExecutorPool::cancelRequest(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return;  // everything was cancelled when the shutdown began
    }
    // Only the executor that carries the id queues it; the others ignore it.
    for (auto& executor : executors_) {
        executor->role().cancelRequest(id);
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
