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
/// Lock order: the handle pool's lock, then this pool's mutex, then an executor's locks.
/// Distinct objects: safe. Shared objects: safe.
class IOExecutorPool {
public:
    /// Creates no executor and no thread.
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
    /// Queues the id for cancellation on its executor (creating the executor, unstarted, if it
    /// does not exist yet); an id the executor does not carry is ignored.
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

private:
    Executor<CurlIO>& select(std::uint64_t id);

    std::vector<std::unique_ptr<Executor<CurlIO>>> executors_;
    const std::uint64_t maxThreads_;
    const std::uint64_t maxRequestsPerThread_;
    bool closed_ = false;
    mutable std::mutex mutex_;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
