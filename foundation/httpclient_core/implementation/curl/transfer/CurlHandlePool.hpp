#pragma once

#include "curl/common/Logger.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/HandleDefaults.hpp"
#include "curl/transfer/PooledCurlHandle.hpp"
#include "curl/transfer/WaitingTransfer.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace foundation::httpclient_core::curl {

/// Owns every easy handle of one client and lends them out, one request at a time.
///
/// The pool grows lazily, doubling up to maxSize, and shrinks only when a handle breaks. A
/// synchronous acquire()
/// blocks while every handle is leased; an asynchronous request either starts at once on a
/// free handle or waits in a first-in, first-out queue and starts on the next handle that
/// comes back (it fails instead when none is left to come back and no new one can be made).
/// Waiting asynchronous requests come before blocked synchronous callers. Every idle handle
/// carries the defaults; a returned handle gives what its cookie engine received to its jar
/// (collectCookies), is reset and given the defaults again before anyone else can use it, and
/// the most recently returned handle is lent first (it is the one with live connections).
///
/// Lock order: this pool's mutex, then the IO executor pool's and the executors' locks
/// (a request is started while the mutex is held). Completion handlers never run under it.
/// Distinct objects: safe. Shared objects: safe.
class CurlHandlePool {
public:
    /// Creates no handle yet. @throws std::bad_alloc, std::runtime_error (trust store).
    CurlHandlePool(std::uint64_t initialSize, std::uint64_t maxSize,
                   ClientConfiguration configuration, Logger logger);
    /// Every lease must have come back. Requests still queued are destroyed unstarted.
    ~CurlHandlePool();
    CurlHandlePool(const CurlHandlePool&) = delete;
    CurlHandlePool& operator=(const CurlHandlePool&) = delete;

    /// A handle for a synchronous request; blocks while all are leased and the pool is full,
    /// except on a thread inside a NoWaitScope.
    /// @throws std::bad_alloc or CurlRuntimeException when a new handle cannot be made;
    ///         HttpRequestFailedException when none is free on a thread that may not wait.
    PooledCurlHandle acquire();

    /// Marks the calling thread, while it lives, as one whose synchronous requests must not
    /// wait for a handle: an I/O thread running handlers, where the handles waited for may be
    /// held by the very transfers that thread would drive. Scopes nest.
    class NoWaitScope {
    public:
        NoWaitScope() noexcept;
        ~NoWaitScope();
        NoWaitScope(const NoWaitScope&) = delete;
        NoWaitScope& operator=(const NoWaitScope&) = delete;

    private:
        bool previous_;
    };

    /// Starts the request on a free (or newly made) handle, on this thread, or queues it.
    /// @throws HttpRequestFailedException once close() has run; what growth or the request's
    ///         start throws. The request is then neither queued nor started, and its handler
    ///         is dropped uncalled.
    void acquireOrEnqueue(std::unique_ptr<WaitingTransfer> transfer);

    /// New defaults: applied to the idle handles now and to leased ones when they come back.
    /// A new cookie setting (see CookieStore) first saves the jar in force to its file and
    /// loads the new one; from then on every request starts with the new jar (or none), while
    /// those still running on the old jar finish with it and what they receive is not saved.
    /// An idle handle that cannot take the new defaults is destroyed (a new one is made when
    /// needed).
    /// @throws std::invalid_argument for a cookie file that exists but cannot be read, and
    ///         what loading it throws; std::bad_alloc when the configuration cannot be stored;
    ///         nothing has changed then.
    void reconfigure(ClientConfiguration configuration);

    /// Cancels a queued request (its handler runs on this thread; an exception it throws is
    /// logged); false when none has the id.
    bool cancelPending(std::uint64_t id);
    /// Cancels every queued request, in increasing id order, on this thread.
    void cancelAllPending();
    /// The owner's shutdown: cancels every queued request like cancelAllPending() and refuses
    /// asynchronous requests from then on, so none can be queued after it and never be called
    /// back. Handles still leased come back as before.
    void close();

    std::uint64_t maxSize() const noexcept { return maxSize_; }
    /// Handles created and not destroyed (idle plus leased).
    std::uint64_t createdCount() const;
    std::size_t idleCount() const;
    std::size_t pendingCount() const;
    const HandleDefaults& defaults() const noexcept { return defaults_; }

private:
    friend struct ReturnToPool;
    class Guard;
    struct FailedStart;

    void release(CurlEasyHandle* handle) noexcept;
    void releaseAll(std::unique_ptr<CurlEasyHandle> first,
                    std::vector<std::unique_ptr<CurlEasyHandle>> handles) noexcept;
    // The parts of a handle's return, in order: cleaned for the next request without the
    // mutex, given the defaults again when they changed meanwhile, destroyed when either
    // failed, then handed to the oldest waiting request or made idle.
    bool cleanForNextRequest(CurlEasyHandle& handle) const noexcept;
    bool applyDefaultsLocked(CurlEasyHandle& handle) const noexcept;
    /// @return a new handle for the oldest waiting request, if there is one and it can be made.
    /// @param why the debug line that says why the handle goes.
    std::unique_ptr<CurlEasyHandle> discardLocked(std::unique_ptr<CurlEasyHandle> handle,
                                                  const char* why) noexcept;
    /// @return whether the handle became idle (a blocked acquire() may take it).
    bool handOnLocked(std::unique_ptr<CurlEasyHandle> handle, std::vector<FailedStart>& failures);
    /// Starts or fails the waiting requests when no handle is left that could come back.
    void failStrandedLocked(std::vector<FailedStart>& failures) noexcept;
    void takeDeferredReturnsLocked(std::vector<std::unique_ptr<CurlEasyHandle>>& handles) noexcept;
    void growLocked();
    PooledCurlHandle lend(std::unique_ptr<CurlEasyHandle> handle) noexcept;
    void startOldestLocked(std::unique_ptr<CurlEasyHandle> handle,
                           std::vector<FailedStart>& failures);
    static void reportFailures(std::vector<FailedStart>& failures, const Logger& logger) noexcept;
    void cancelQuietly(WaitingTransfer& transfer) const noexcept;

    const std::uint64_t initialSize_;
    const std::uint64_t maxSize_;
    // Declared before the handles: they point at its share and trust store, so it goes last
    // (and saves the cookie jar after their last transfer).
    HandleDefaults defaults_;
    std::deque<std::unique_ptr<CurlEasyHandle>> idle_;
    std::uint64_t created_ = 0;
    std::list<std::unique_ptr<WaitingTransfer>> pending_;
    std::map<std::uint64_t, std::list<std::unique_ptr<WaitingTransfer>>::iterator> pendingById_;
    // Leases dropped on a thread that holds the mutex (a start that failed while the pool
    // lent a handle); whoever holds the mutex gives them back after unlocking.
    std::vector<std::unique_ptr<CurlEasyHandle>> deferredReturns_;
    bool closed_ = false;
    mutable std::mutex mutex_;
    // Serialises reconfigure(); taken before mutex_.
    std::mutex reconfiguring_;
    std::condition_variable handleAvailable_;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
