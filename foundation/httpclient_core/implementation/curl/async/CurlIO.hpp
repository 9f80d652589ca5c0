#pragma once

#include "curl/async/AsyncRequest.hpp"
#include "curl/async/CallbackQueue.hpp"
#include "curl/async/Executor.hpp"
#include "curl/common/Logger.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace foundation::httpclient_core::curl {

class CurlHandlePool;
class RequestAttempts;

/// Cleans up a libcurl multi handle.
struct MultiHandleCleanup {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
/// Unique owner of a libcurl multi handle.
using MultiHandle = std::unique_ptr<CURLM, MultiHandleCleanup>;

/// The role of an Executor<CurlIO> (an IOExecutor): drives one libcurl multi handle and every
/// asynchronous transfer assigned to it.
///
/// Other threads only queue work under the lock (addRequest, cancelRequest, cancelAllRequests)
/// and wake the loop when it waits, so that new transfers and cancellations are taken up at
/// once; every libcurl call on the multi handle happens in run(), on the executor's thread. A
/// pass ends waiting for socket activity, libcurl's own next timer or a wake-up, and for
/// nothing else. A finished, failed or cancelled transfer leaves the multi handle; at the end
/// of the pass, on this thread and with no lock held, the responses get what needs their
/// handles and the handles go back to their pool, and only then is the rest of the pass's
/// completions (body flush, handler) queued on this role's own callback executor, as one item
/// that runs them in the order the transfers ended. Handles so never wait behind a handler,
/// which may itself need one (a synchronous request), and handlers never run on the I/O
/// thread. A failing multi handle completes every transfer on it with the failure at once and
/// is replaced. A loop left with nothing running while its handlers run keeps its processor for
/// a few microseconds first: the handler of a request often starts the next one, which then
/// needs no wake-up and no return from the wait. With nothing queued and nothing running the
/// thread lingers for new work for a while (two seconds) and then ends; after stop() it ends as
/// soon as nothing is left.
///
/// An attempt that its request's retry policy makes again gives its handle back like any
/// other, then waits here for its next start: the loop's wait ends at the earliest such
/// deadline as at libcurl's own timers, never on a thread that sleeps. A cancellation ends the
/// wait (the handler is called once, with HttpRequestCancelledException), and so does stop().
/// When due, the request starts as any request does: through the handle pool, on a free handle
/// at once or queued for one, and on the executor its origin picks.
///
/// Lock order: this role's mutex, then its executor's lock (the role stops itself under it),
/// then the callback executor's and the callback queue's locks.
/// Distinct objects: safe. Shared objects: safe (run() only on the executor's thread).
class CurlIO {
public:
    /// @throws std::bad_alloc when no multi handle can be made.
    explicit CurlIO(std::function<void()> onStopped);
    /// Cleans up the multi handle, runs the completions already queued, then drops requests
    /// still active (their handles go back to their pool, their handlers are not called).
    /// Runs after the executor's thread has been joined.
    ~CurlIO();
    CurlIO(const CurlIO&) = delete;
    CurlIO& operator=(const CurlIO&) = delete;

    /// Called first on every I/O thread: masks SIGPIPE there, so a peer that resets a
    /// connection while a body is being sent cannot end the process.
    static void threadStarted() noexcept;

    void setLogger(Logger logger);
    /// The most connections the multi handle keeps open, for this one and every replacement.
    /// Without it libcurl keeps four per transfer added at that moment and closes connections
    /// under load only because its cache is full. Call it before the first start.
    /// @throws std::logic_error when libcurl refuses the value.
    void setMaxConnections(long connections);

    /// Takes the request over and queues its handle for the next pass. The request is moved
    /// from only on success.
    /// @throws std::logic_error when a request with the same id is active; std::bad_alloc;
    ///         CurlRuntimeException when the handle refuses its private pointer.
    void addRequest(AsyncRequest&& request);
    /// Gives back a request that no pass has taken up yet (its executor could not be started).
    /// @return the request, or nothing when it is unknown or already on the multi handle.
    std::optional<AsyncRequest> withdrawRequest(std::uint64_t id);
    /// Queues the id for cancellation if this role carries it; otherwise does nothing.
    void cancelRequest(std::uint64_t id);
    /// Queues every active request for cancellation, in ascending id order.
    void cancelAllRequests();
    /// The executor's destructor stops the role this way: everything active is cancelled.
    void stop();

    /// One pass of the loop. After a multi-handle failure every transfer that was on the handle
    /// is completed with it (CurlRuntimeException, or std::bad_alloc for a lack of memory) and
    /// the handle is replaced. While no new one can be made, requests queued for addition
    /// complete with CurlRuntimeException (out of memory), and each pass tries again.
    void run();

    /// Whether the calling thread is this role's callback thread.
    bool callbackRunsOnCurrentThread() const { return callbackExecutor_.runsOnCurrentThread(); }

    /// Active requests (queued or on the multi handle), for tests and diagnostics.
    std::size_t activeCount() const;
    /// The same without the lock, for placing requests: it may change right after.
    std::size_t load() const noexcept { return load_.load(std::memory_order_relaxed); }

private:
    void pass();
    void processPendingQueues();
    void completeTransfer(CURL* easy, std::exception_ptr outcome);
    void completeRequest(std::uint64_t id, std::exception_ptr outcome);
    void deliverFinished() noexcept;
    // Hands the completions to the callback thread, or runs them here when that fails.
    void queueCompletions(std::vector<std::pair<AsyncRequest, std::exception_ptr>> batch,
                          const Logger& logger) noexcept;
    void waitForWork();
    // The attempts of the batch that are made again leave it for delayed_; false when none is
    // left to deliver.
    bool delayRepeats(std::vector<std::pair<AsyncRequest, std::exception_ptr>>& batch,
                      const Logger& logger) noexcept;
    std::chrono::steady_clock::time_point nextRepeatDueLocked() const noexcept;
    void restartDueRepeats() noexcept;
    void restart(AsyncRequest& request, CurlHandlePool* pool, const Logger& logger) noexcept;
    void awaitFollowUp() const noexcept;
    void stopIfIdle();
    /// @return whether a transfer was on the failed handle.
    bool failPass(CURLMcode code);
    MultiHandle makeMultiHandle() const;
    void wakeUpLocked() noexcept;

    std::function<void()> onStopped_;
    long maxConnections_ = 0;
    // Replaced only on the executor's thread, under the mutex; other threads read it (to wake
    // the loop) only under the mutex.
    MultiHandle multiHandle_;
    std::map<std::uint64_t, AsyncRequest> activeRequests_;
    // activeRequests_.size(), written under the mutex.
    std::atomic<std::size_t> load_{0};
    // Swept whole by each pass, so their room is reused and queueing rarely allocates.
    struct PendingAdd {
        CURL* easy;
        std::uint64_t id;
        RequestAttempts* attempts;  // told when the transfer starts; null without
    };
    std::vector<PendingAdd> pendingAdds_;
    std::vector<std::uint64_t> pendingCancels_;
    // Requests waiting for the start of their next attempt, and when it is due. An entry
    // without a request is one being started on this thread now; cancel keeps a cancellation
    // that came meanwhile.
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::optional<AsyncRequest> request;
        bool cancel = false;
    };
    std::map<std::uint64_t, Delayed> delayed_;
    // Between leaving the multi handle and waiting in delayed_, a request is in no container:
    // cancellations that come then are kept here for it. repeatsInDelivery_ counts the
    // requests with attempts that completeRequest() has taken off since the last delivery.
    std::size_t repeatsInDelivery_ = 0;
    std::vector<std::uint64_t> lateCancels_;
    bool lateCancelAll_ = false;
    // The loop is about to wait or waits: the next queued item wakes it (and clears this).
    bool waiting_ = false;
    bool stopRequested_ = false;
    // Touched by the executor's thread only, under the mutex: since when nothing was active.
    bool idle_ = false;
    std::chrono::steady_clock::time_point idleSince_;
    // Requests that left the multi handle in this pass, with their outcome. They are delivered
    // after the mutex is released, because giving a handle back takes the pool's lock, which
    // comes before this one. Room for every active request is reserved as it is added, so
    // completing one never allocates.
    std::vector<std::pair<AsyncRequest, std::exception_ptr>> finished_;
    // Completion batches queued on the callback thread and not yet delivered; a batch counts
    // itself down when its last handler has returned (so it must outlive callbackExecutor_).
    std::atomic<unsigned> batchesQueued_{0};
    // Set when work is queued for the loop, cleared by the pass that takes it up: what a loop
    // that waits for a handler's follow-up without the lock looks at.
    std::atomic<bool> workQueued_{false};
    Executor<CallbackQueue> callbackExecutor_;
    mutable std::mutex mutex_;
    Logger logger_;
};

}  // namespace foundation::httpclient_core::curl
