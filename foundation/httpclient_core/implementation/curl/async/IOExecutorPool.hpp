#pragma once

#include "curl/async/AsyncRequest.hpp"
#include "curl/common/Logger.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace foundation::httpclient_core::curl {

class CurlIO;
template <class Role>
class Executor;

/// The I/O executors of one client, created on demand up to maxThreads. A request's id alone
/// picks its executor: runs of maxRequestsPerThread consecutive ids go to one executor, and the
/// runs are dealt out to the executors in turn.
///
/// Nothing is made or reserved per possible executor: an executor, and room for it, is made
/// when the first request for its number is scheduled, so maxThreads may be as large as the
/// executors a vector can hold (maxExecutors()).
///
/// Lock order: the handle pool's lock, then this pool's mutex, then an executor's locks.
/// Distinct objects: safe. Shared objects: safe.
class IOExecutorPool {
public:
    /// Creates no executor and no thread, and reserves no room for them.
    /// @throws std::invalid_argument for sizes that transferCapacity() refuses. A maxThreads
    ///         above maxExecutors() (which the client refuses) would fail later, with
    ///         std::length_error from the first schedule() that needs room past it.
    IOExecutorPool(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread, Logger logger);
    /// shutDown(), unless it has run.
    ~IOExecutorPool();
    IOExecutorPool(const IOExecutorPool&) = delete;
    IOExecutorPool& operator=(const IOExecutorPool&) = delete;

    /// Hands the request to its executor and makes sure that executor's thread runs.
    /// @throws HttpRequestFailedException once shutDown() has begun.
    /// The request is moved from only once an executor holds it; when an exception leaves
    /// before that, the caller still has the request whole.
    void schedule(AsyncRequest&& request);
    /// Queues the id for cancellation on its executor; an id the executor does not carry, or
    /// whose executor does not exist yet (so carries nothing), is ignored and makes nothing.
    void cancelRequest(std::uint64_t id);
    /// Queues every transfer of every executor for cancellation.
    void cancelAllRequests();

    /// Cancels everything, then stops and joins every executor, from number 0 upwards; their
    /// pending completions run first. From its start on, schedule() refuses and the
    /// cancellations do nothing, so a handler that runs meanwhile may still call them. Must not
    /// run on one of this pool's threads (see runsOnCurrentThread()).
    void shutDown() noexcept;

    /// Whether the calling thread is an I/O or callback thread of one of these executors.
    bool runsOnCurrentThread() const;

    /// How many executors exist (for tests and diagnostics).
    std::size_t executorCount() const;

    /// The most executors a pool can hold: a larger maxThreads could never get its room.
    static std::uint64_t maxExecutors() noexcept;

private:
    // The executor number of an id; logs it.
    std::uint64_t numberFor(std::uint64_t id) const;
    // The executor of an id, made (unstarted) with every one below it that is missing.
    Executor<CurlIO>& select(std::uint64_t id);

    std::vector<std::unique_ptr<Executor<CurlIO>>> executors_;
    const std::uint64_t maxThreads_;
    const std::uint64_t maxRequestsPerThread_;
    const long connectionLimit_;
    bool closed_ = false;
    mutable std::mutex mutex_;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
