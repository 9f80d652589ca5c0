#pragma once

#include "curl/async/AsyncRequest.hpp"
#include "curl/common/Logger.hpp"

#include "curl/async/OriginPlacement.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace foundation::httpclient_core::curl {

class CurlIO;
template <class Role>
class Executor;

/// The I/O executors of one client, created on demand up to maxThreads, and where each request
/// runs.
///
/// A request goes where its origin (scheme, host, port) is: while an origin has transfers on an
/// executor, every new request for it joins them there, so that it can share their connections
/// (HTTP/2 multiplexes them on one, with CURLOPT_PIPEWAIT) and the executor's thread serves them
/// in one pass. An origin with nothing in flight is placed anew: on its previous executor when
/// that one is idle or no busier than any other (its connections are cached there), else on an
/// idle executor, else on a new one while fewer than maxThreads exist, else on the least busy.
/// So a busy origin keeps its thread to itself and the other origins go elsewhere, and a client
/// that talks to one HTTP/2 origin runs one I/O thread. An origin whose requests cannot share a
/// connection (plain HTTP, HTTP/1.1, or an HTTPS origin seen answering over HTTP/1.x) spreads
/// instead once its executor carries maxRequestsPerThread transfers: its next request goes to
/// the least busy executor (or a new one), as requests were spread before origins were placed,
/// trading CPU for wall time. Cancellation asks the executors that exist.
///
/// Nothing is made or reserved per possible executor: an executor, and room for it, is made
/// when a request needs a new one, so maxThreads may be as large as the executors a vector can
/// hold (maxExecutors()).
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
    /// Queues the id for cancellation on the executor that carries it; an id no executor carries
    /// is ignored and makes nothing.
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
    // Where a request of this origin runs now; makes the executor (unstarted) when a new one is
    // wanted. Logs the number.
    std::size_t place(OriginLoad& origin, bool known, bool multiplexes);
    std::size_t leastBusyOrNew();
    // The origin's record, made when it is new; forgets idle ones when the table grows large.
    std::shared_ptr<OriginLoad>& originRecord(const std::string& key, bool& known);

    std::vector<std::unique_ptr<Executor<CurlIO>>> executors_;
    const std::uint64_t maxThreads_;
    // An executor's full run of requests of one origin that cannot share a connection.
    const std::uint64_t maxRequestsPerThread_;
    const long connectionLimit_;
    std::unordered_map<std::string, std::shared_ptr<OriginLoad>> origins_;
    bool closed_ = false;
    mutable std::mutex mutex_;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
