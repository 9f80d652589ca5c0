#include "curl/async/CurlIO.hpp"

#include "curl/async/IOExecutorPool.hpp"
#include "curl/async/PendingAsyncRequest.hpp"

#include "curl/common/CurlErrors.hpp"
#include "curl/common/FaultInjection.hpp"
#include "curl/common/OptionSwitch.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/CurlHandlePool.hpp"
#include "curl/transfer/RequestAttempts.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <pthread.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace foundation::httpclient_core::curl {

namespace {

// How long an I/O thread with nothing to do waits for new work before it ends. Long enough
// that a caller sending one request after another keeps its thread; short enough that an idle
// client soon has no thread that could wake.
constexpr std::chrono::milliseconds IDLE_LINGER(2000);
// The bound of a wait while transfers run. libcurl shortens every wait to its own next timer
// and new work wakes the loop, so this bound is only reached when neither comes.
constexpr int BUSY_WAIT_MS = 60 * 1000;
// How long a loop with nothing running waits on its processor for the handlers it just queued
// to start more work. Going to sleep and being woken costs two system calls and two context
// switches on the path of the next request; a handler that starts its successor does so within
// a few microseconds of being woken, and one that does not ends its batch as soon.
constexpr std::chrono::microseconds FOLLOW_UP_SPIN(50);

// On a single processor the handlers cannot run while the loop waits on it.
bool followUpSpinHelps() noexcept {
    static const bool helps = std::thread::hardware_concurrency() > 1;
    return helps;
}

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void* privatePointerTo(const std::uint64_t& key) {
    return const_cast<std::uint64_t*>(&key);
}

// For libcurl calls made while a request is taken apart: nothing can be undone there, so a
// failure is logged with libcurl's text and the request goes on to its completion.
void logIfFailed(const Logger& logger, CURLcode code, const char* what, std::uint64_t id) noexcept {
    if (code != CURLE_OK) {
        try {
            logger.error(failureOf(CurlRuntimeException(code, std::string(what))), "AsyncRequest #",
                         id, ": ", what, " failed.");
        } catch (...) {
            // No memory for the line: the completion matters more than its log.
        }
    }
}

void logIfFailed(const Logger& logger, CURLMcode code, const char* what,
                 std::uint64_t id) noexcept {
    if (code != CURLM_OK) {
        try {
            logger.error(failureOf(CurlRuntimeException(code)), "AsyncRequest #", id, ": ", what,
                         " failed.");
        } catch (...) {
            // As above.
        }
    }
}

}  // namespace

CurlIO::CurlIO(std::function<void()> onStopped)
    : onStopped_(std::move(onStopped)),
      multiHandle_(makeMultiHandle()),
      callbackExecutor_(Logger()) {}

CurlIO::~CurlIO() {
    // Before the members go: the callback executor then runs the completions still queued,
    // and the requests still active give their handles back. libcurl wants every easy handle
    // out of a multi handle before the multi handle is cleaned up; one that was never added
    // is reported as removed.
    for (auto& [id, request] : activeRequests_) {
        CurlEasyHandle* easy = request.easyRecord();
        if (easy == nullptr || !multiHandle_) {
            continue;
        }
        // As in completeRequest(): the removal must not run the consumer's progress callback.
        logIfFailed(logger_, easy->setOptionQuietly(CURLOPT_NOPROGRESS, SWITCH_ON),
                    "Setting CURLOPT_NOPROGRESS", id);
        logIfFailed(logger_, curl_multi_remove_handle(multiHandle_.get(), easy->get()),
                    "Removing the handle from the multi handle", id);
    }
    multiHandle_.reset();
}

void CurlIO::threadStarted() noexcept {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

MultiHandle CurlIO::makeMultiHandle() const {
    MultiHandle multi(faults::failHere(faults::Site::MultiInit) ? nullptr : curl_multi_init());
    if (!multi) {
        throw std::bad_alloc();
    }
    if (maxConnections_ > 0) {
        const CURLMcode code =
            curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, maxConnections_);
        if (code != CURLM_OK) {
            throw std::logic_error(curlErrorMessage(code));
        }
    }
    return multi;
}

void CurlIO::setLogger(Logger logger) {
    callbackExecutor_.role().setLogger(logger);
    std::lock_guard<std::mutex> lock(mutex_);
    logger_ = std::move(logger);
}

void CurlIO::setMaxConnections(long connections) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (multiHandle_) {
        const CURLMcode code =
            curl_multi_setopt(multiHandle_.get(), CURLMOPT_MAXCONNECTS, connections);
        if (code != CURLM_OK) {
            throw std::logic_error(curlErrorMessage(code));
        }
    }
    maxConnections_ = connections;
}

void CurlIO::wakeUpLocked() noexcept {
    workQueued_.store(true, std::memory_order_release);
    // Only a loop that is about to wait needs the wake-up: one that is busy looks at the
    // queues before it waits again. One wake-up per wait is enough.
    if (!waiting_) {
        return;
    }
    waiting_ = false;
    if (multiHandle_) {
        const CURLMcode code = curl_multi_wakeup(multiHandle_.get());
        if (code != CURLM_OK) {
            logger_.debug("Waking the I/O loop failed: ", curl_multi_strerror(code));
        }
    }
}

void CurlIO::addRequest(AsyncRequest&& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t id = request.id();
    CURL* easy = request.easyHandle();
    if (easy == nullptr) {
        throw std::logic_error("AsyncRequest #" + std::to_string(id) + " has no easy handle");
    }
    faults::allocationPoint();
    finished_.reserve(finished_.size() + activeRequests_.size() + delayed_.size() + 1);
    // try_emplace leaves the request whole when the id is taken or the node cannot be made.
    const auto [entry, inserted] = activeRequests_.try_emplace(id, std::move(request));
    if (!inserted) {
        throw std::logic_error("AsyncRequest #" + std::to_string(id) + " is already active");
    }
    try {
        entry->second.easyRecord()->setOption(CURLOPT_PRIVATE, privatePointerTo(entry->first));
        faults::allocationPoint();
        pendingAdds_.push_back(PendingAdd{easy, id, entry->second.attempts()});
        load_.store(activeRequests_.size(), std::memory_order_relaxed);
    } catch (...) {
        logIfFailed(logger_, entry->second.easyRecord()->setOptionQuietly(CURLOPT_PRIVATE, nullptr),
                    "Clearing CURLOPT_PRIVATE", id);
        request = std::move(entry->second);
        activeRequests_.erase(entry);
        throw;
    }
    logger_.debug("Request #", id, " scheduled for addition.");
    wakeUpLocked();
}

std::optional<AsyncRequest> CurlIO::withdrawRequest(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = activeRequests_.find(id);
    if (entry == activeRequests_.end()) {
        return std::nullopt;
    }
    for (auto add = pendingAdds_.begin(); add != pendingAdds_.end(); ++add) {
        if (add->id == id) {
            pendingAdds_.erase(add);
            std::optional<AsyncRequest> request(std::move(entry->second));
            logIfFailed(logger_, request->easyRecord()->setOptionQuietly(CURLOPT_PRIVATE, nullptr),
                        "Clearing CURLOPT_PRIVATE", id);
            activeRequests_.erase(entry);
            load_.store(activeRequests_.size(), std::memory_order_relaxed);
            return request;
        }
    }
    return std::nullopt;
}

void CurlIO::cancelRequest(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto delayed = delayed_.find(id);
    if (delayed != delayed_.end() && !delayed->second.request) {
        // Being started again on this thread: cancelled once that start has placed it.
        delayed->second.cancel = true;
        if (activeRequests_.count(id) == 0) {
            return;
        }
    }
    if (activeRequests_.count(id) == 0 && delayed == delayed_.end()) {
        if (repeatsInDelivery_ != 0) {
            // Perhaps one that has left the multi handle and is about to wait for its repeat.
            try {
                lateCancels_.push_back(id);
            } catch (...) {
                // It then gets its next attempt; a later cancellation still reaches it.
            }
        }
        return;
    }
    pendingCancels_.push_back(id);
    wakeUpLocked();
}

void CurlIO::cancelAllRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    lateCancelAll_ = lateCancelAll_ || repeatsInDelivery_ != 0;
    if (activeRequests_.empty() && delayed_.empty()) {
        return;
    }
    // In ascending id order, those waiting to be repeated among them.
    auto active = activeRequests_.begin();
    auto delayed = delayed_.begin();
    while (active != activeRequests_.end() || delayed != delayed_.end()) {
        if (delayed == delayed_.end() ||
            (active != activeRequests_.end() && active->first <= delayed->first)) {
            if (delayed != delayed_.end() && active->first == delayed->first) {
                ++delayed;  // restarted onto this very executor: one cancellation serves
            }
            pendingCancels_.push_back((active++)->first);
        } else if (!delayed->second.request) {
            (delayed++)->second.cancel = true;
        } else {
            pendingCancels_.push_back((delayed++)->first);
        }
    }
    wakeUpLocked();
}

void CurlIO::stop() {
    cancelAllRequests();
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    wakeUpLocked();  // also with nothing active, so a lingering loop ends at once
}

std::size_t CurlIO::activeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activeRequests_.size() + delayed_.size();
}

void CurlIO::run() {
    try {
        pass();
    } catch (...) {
        deliverFinished();
        throw;
    }
}

void CurlIO::pass() {
    processPendingQueues();
    restartDueRepeats();

    // Only this thread replaces the handle, so it may read it without the lock.
    CURLM* multi = multiHandle_.get();
    if (multi == nullptr) {
        // None could be made: the queued requests have just failed for want of one.
        deliverFinished();
        stopIfIdle();
        return;
    }
    int running = 0;
    const CURLMcode code = faults::failHere(faults::Site::MultiPerform)
                               ? CURLM_OUT_OF_MEMORY
                               : curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
        const bool completedSome = failPass(code);
        deliverFinished();
        if (completedSome && multiHandle_) {
            waitForWork();
        } else {
            stopIfIdle();
        }
        return;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // The message does not survive the removal of its handle: copy it out first.
            CURL* easy = message->easy_handle;
            std::exception_ptr outcome = transferOutcome(message->data.result, std::string());
            completeTransfer(easy, std::move(outcome));
        }
    }

    // Before the wait: a returned handle may start a waiting request on this executor.
    deliverFinished();
    waitForWork();
}

void CurlIO::waitForWork() {
    int waitMs = BUSY_WAIT_MS;
    bool awaitedFollowUp = false;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!pendingAdds_.empty() || !pendingCancels_.empty() || !finished_.empty()) {
            return;  // straight on with the next pass
        }
        if (activeRequests_.empty() && delayed_.empty()) {
            if (!awaitedFollowUp && !stopRequested_ &&
                batchesQueued_.load(std::memory_order_acquire) != 0 && followUpSpinHelps()) {
                lock.unlock();
                awaitFollowUp();
                awaitedFollowUp = true;
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!idle_) {
                idle_ = true;
                idleSince_ = now;
            }
            const auto left = IDLE_LINGER - (now - idleSince_);
            if (stopRequested_ || left <= std::chrono::steady_clock::duration::zero()) {
                idle_ = false;
                stopRequested_ = false;
                onStopped_();
                return;
            }
            waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        } else {
            idle_ = false;
        }
        if (!delayed_.empty()) {
            // The client's own timers: the earliest repeat that is due ends the wait.
            const auto now = std::chrono::steady_clock::now();
            const auto due = nextRepeatDueLocked();
            if (due <= now) {
                return;
            }
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
            waitMs = static_cast<int>(std::min<long long>(waitMs, until));
        }
        waiting_ = true;
        break;
    }
    // Sockets, libcurl's own next timer, or curl_multi_wakeup from new work, a cancellation or
    // the stop end the wait; nothing else does.
    const CURLMcode code = faults::failHere(faults::Site::MultiPoll)
                               ? CURLM_OUT_OF_MEMORY
                               : curl_multi_poll(multiHandle_.get(), nullptr, 0, waitMs, nullptr);
    if (code != CURLM_OK) {
        const bool completedSome = failPass(code);
        deliverFinished();
        if (!completedSome) {
            stopIfIdle();
        }
    }
}

void CurlIO::awaitFollowUp() const noexcept {
    // Ends early when work arrives or when every queued batch has run; the bound only matters
    // when the callback thread is slow to get a processor or a handler takes long.
    const auto until = std::chrono::steady_clock::now() + FOLLOW_UP_SPIN;
    while (!workQueued_.load(std::memory_order_acquire) &&
           batchesQueued_.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < until) {
        cpuRelax();
    }
}

void CurlIO::stopIfIdle() {
    // A multi handle that failed with nothing on it would fail again: the thread does not
    // linger to retry it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (pendingAdds_.empty() && pendingCancels_.empty() && activeRequests_.empty() &&
        finished_.empty() && delayed_.empty()) {
        idle_ = false;
        stopRequested_ = false;
        onStopped_();
    }
}

void CurlIO::processPendingQueues() {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = false;
    workQueued_.store(false, std::memory_order_relaxed);
    if (!pendingAdds_.empty()) {
        idle_ = false;
    }
    // Each entry leaves its queue before it is handled, so a pass that throws half-way leaves
    // only the untouched entries for the next one.
    if (!multiHandle_ && !pendingAdds_.empty()) {
        try {
            multiHandle_ = makeMultiHandle();
        } catch (...) {
            // Each queued request fails below rather than wait for a handle that may not come.
        }
    }
    std::size_t taken = 0;
    try {
        while (taken < pendingAdds_.size()) {
            const PendingAdd add = pendingAdds_[taken++];
            const std::uint64_t id = add.id;
            const CURLMcode code = !multiHandle_ || faults::failHere(faults::Site::MultiAdd)
                                       ? CURLM_OUT_OF_MEMORY
                                       : curl_multi_add_handle(multiHandle_.get(), add.easy);
            if (code != CURLM_OK) {
                std::exception_ptr failure = failureOf(CurlRuntimeException(code));
                logger_.error(failure, "Failed to add AsyncRequest #", id,
                              " to curl multi handle.");
                completeRequest(id, std::move(failure));
            } else {
                logger_.debug("Added AsyncRequest #", id, " to curl multi handle.");
                if (add.attempts != nullptr) {
                    add.attempts->started();
                }
            }
        }
    } catch (...) {
        pendingAdds_.erase(pendingAdds_.begin(),
                           pendingAdds_.begin() + static_cast<std::ptrdiff_t>(taken));
        throw;
    }
    pendingAdds_.clear();
    taken = 0;
    try {
        while (taken < pendingCancels_.size()) {
            const std::uint64_t id = pendingCancels_[taken++];
            logger_.debug("Cancelling AsyncRequest #", id);
            completeRequest(id, failureOf(HttpRequestCancelledException()));
        }
    } catch (...) {
        pendingCancels_.erase(pendingCancels_.begin(),
                              pendingCancels_.begin() + static_cast<std::ptrdiff_t>(taken));
        throw;
    }
    pendingCancels_.clear();
}

void CurlIO::completeTransfer(CURL* easy, std::exception_ptr outcome) {
    char* key = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &key) != CURLE_OK || key == nullptr) {
        return;  // already completed
    }
    const std::uint64_t id = *reinterpret_cast<const std::uint64_t*>(key);
    completeRequest(id, std::move(outcome));
}

void CurlIO::completeRequest(std::uint64_t id, std::exception_ptr outcome) {
    if (!outcome) {
        logger_.debug("Completing AsyncRequest #", id, " successfully.");
    } else {
        logger_.error(outcome, "Completing AsyncRequest #", id, " with an exception.");
    }
    const auto entry = activeRequests_.find(id);
    if (entry == activeRequests_.end()) {
        // Waiting to be repeated: the wait ends with the outcome (a cancellation).
        const auto delayed = delayed_.find(id);
        if (delayed != delayed_.end() && delayed->second.request) {
            finished_.emplace_back(std::move(*delayed->second.request), std::move(outcome));
            delayed_.erase(delayed);
        }
        return;
    }
    AsyncRequest request = std::move(entry->second);
    CURL* easy = request.easyHandle();
    CurlEasyHandle* record = request.easyRecord();
    if (record != nullptr) {
        logIfFailed(logger_, record->setOptionQuietly(CURLOPT_PRIVATE, nullptr),
                    "Clearing CURLOPT_PRIVATE", id);
        // The removal below would report progress once more, running the consumer's callback
        // under this lock, where a call back into the client deadlocks. The transfer is over.
        logIfFailed(logger_, record->setOptionQuietly(CURLOPT_NOPROGRESS, SWITCH_ON),
                    "Setting CURLOPT_NOPROGRESS", id);
    }
    activeRequests_.erase(entry);
    load_.store(activeRequests_.size(), std::memory_order_relaxed);
    if (!outcome && record != nullptr && record->multiplexes()) {
        long version = CURL_HTTP_VERSION_NONE;
        if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
            version != CURL_HTTP_VERSION_NONE) {
            request.noteSingleUse(version == CURL_HTTP_VERSION_1_0 ||
                                  version == CURL_HTTP_VERSION_1_1);
        }
    }
    request.releaseOriginTicket();
    // A handle that was never added is reported as removed (CURLM_OK).
    if (multiHandle_) {
        logIfFailed(logger_, curl_multi_remove_handle(multiHandle_.get(), easy),
                    "Removing the handle from the multi handle", id);
    }
    // From here until it waits for its repeat (if it does), a cancellation finds it nowhere:
    // one that comes meanwhile is kept for it.
    repeatsInDelivery_ += request.attempts() != nullptr ? 1u : 0u;
    finished_.emplace_back(std::move(request), std::move(outcome));  // room was reserved
}

namespace {

// The completions of one pass, handed to the callback thread as one item: one hand-off, one
// wake-up and a few allocations per pass instead of per request.
struct CompletionBatch {
    std::vector<std::pair<AsyncRequest, std::exception_ptr>> requests;
    Logger logger;
    std::atomic<unsigned>* queued = nullptr;  // counted down once the handlers have run

    CompletionBatch() = default;
    CompletionBatch(const CompletionBatch&) = delete;
    CompletionBatch& operator=(const CompletionBatch&) = delete;
    // A batch dropped unrun (its queue went first) counts down too, so no loop waits for it.
    ~CompletionBatch() {
        if (queued != nullptr) {
            queued->fetch_sub(1, std::memory_order_release);
        }
    }

    // In the order the transfers ended; a handler that throws costs the others nothing.
    void deliver() noexcept {
        for (auto& [request, error] : requests) {
            deliverOne(request, error, logger);
        }
        requests.clear();
        if (queued != nullptr) {
            std::exchange(queued, nullptr)->fetch_sub(1, std::memory_order_release);
        }
    }

    static void deliverOne(AsyncRequest& request, const std::exception_ptr& error,
                           const Logger& logger) noexcept {
        try {
            request.takeContext().deliver(error);
        } catch (...) {
            logger.error(std::current_exception(),
                         "Exception thrown by completion handler of AsyncRequest #", request.id(),
                         ".");
        }
    }
};

}  // namespace

void CurlIO::deliverFinished() noexcept {
    std::vector<std::pair<AsyncRequest, std::exception_ptr>> batch;
    Logger logger;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_.empty()) {
            return;
        }
        batch.swap(finished_);
        finished_.reserve(batch.capacity());
        logger = logger_;
    } catch (...) {
        // Without room the records stay in finished_ and go at the next pass.
        if (batch.empty()) {
            return;
        }
    }
    // Attempts that the retry policy makes again leave the batch to wait for their next
    // start here; their handles go back now like the others.
    if (!delayRepeats(batch, logger)) {
        return;
    }
    // Every handle goes back first, so no handle ever waits behind a handler, and the
    // callback thread's next requests find them in the pool.
    std::size_t here = 0;
    for (auto& [request, outcome] : batch) {
        outcome = request.finishTransfer(std::move(outcome));
        here += request.handlerOnIOThread() ? 1u : 0u;
    }
    if (here == 0) {
        queueCompletions(std::move(batch), logger);
        return;
    }
    std::vector<std::pair<AsyncRequest, std::exception_ptr>> elsewhere;
    if (here < batch.size()) {
        try {
            faults::allocationPoint();
            elsewhere.reserve(batch.size() - here);
            for (auto& finished : batch) {
                if (!finished.first.handlerOnIOThread()) {
                    elsewhere.push_back(std::move(finished));
                }
            }
        } catch (...) {
            // No room to split them: every handler of the pass runs here, late rather than never.
            elsewhere.clear();
        }
        if (!elsewhere.empty()) {
            queueCompletions(std::move(elsewhere), logger);
        }
    }
    // The opted-in handlers, at once and in the order their transfers ended; a synchronous
    // request one of them makes cannot wait here for a handle that this thread would free.
    CurlHandlePool::NoWaitScope noWait;
    // Those moved to the callback thread left empty records here, which deliver nothing.
    for (auto& [request, error] : batch) {
        CompletionBatch::deliverOne(request, error, logger);
    }
}

void CurlIO::queueCompletions(std::vector<std::pair<AsyncRequest, std::exception_ptr>> batch,
                              const Logger& logger) noexcept {
    std::shared_ptr<CompletionBatch> completions;
    try {
        faults::allocationPoint();
        completions = std::make_shared<CompletionBatch>();
        completions->requests.swap(batch);
        completions->logger = logger;
        callbackExecutor_.start();
        batchesQueued_.fetch_add(1, std::memory_order_relaxed);
        completions->queued = &batchesQueued_;
        callbackExecutor_.role().invokeLater([completions] { completions->deliver(); });
        return;
    } catch (...) {
        if (completions) {
            batch.swap(completions->requests);
        }
        for (const auto& finished : batch) {
            logger.error(std::current_exception(),
                         "Could not queue the completion of AsyncRequest #", finished.first.id(),
                         "; completing it on the I/O thread.");
        }
    }
    // Late rather than never: each handler still runs once.
    for (auto& [request, error] : batch) {
        CompletionBatch::deliverOne(request, error, logger);
    }
}

bool CurlIO::delayRepeats(std::vector<std::pair<AsyncRequest, std::exception_ptr>>& batch,
                          const Logger& logger) noexcept {
    const bool any = std::any_of(batch.begin(), batch.end(), [](const auto& finished) {
        return finished.first.attempts() != nullptr;
    });
    if (!any) {
        return true;
    }
    std::size_t kept = 0;
    for (std::size_t index = 0; index < batch.size(); ++index) {
        auto& [request, outcome] = batch[index];
        const std::optional<std::chrono::milliseconds> wait =
            request.attempts() != nullptr ? request.prepareRepeat(outcome, logger) : std::nullopt;
        if (wait) {
            try {
                std::lock_guard<std::mutex> lock(mutex_);
                const std::uint64_t id = request.id();
                if (lateCancelAll_ ||
                    std::find(lateCancels_.begin(), lateCancels_.end(), id) != lateCancels_.end()) {
                    outcome = failureOf(HttpRequestCancelledException());
                } else {
                    faults::allocationPoint();
                    // Room for its completion, should a cancellation end the wait.
                    finished_.reserve(finished_.size() + activeRequests_.size() + delayed_.size() +
                                      1);
                    Delayed& delayed = delayed_[id];
                    delayed.due = RequestAttempts::dueAfter(*wait);
                    delayed.request.emplace(std::move(request));
                    continue;
                }
            } catch (...) {
                // No room to wait: the attempt's outcome stands after all, as a lack of memory
                // (its response was emptied for the repeat).
                outcome = failureOf(std::bad_alloc());
            }
        }
        if (kept != index) {
            batch[kept] = std::move(batch[index]);
        }
        ++kept;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        repeatsInDelivery_ = 0;
        lateCancelAll_ = false;
        lateCancels_.clear();
    }
    batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(kept), batch.end());
    return !batch.empty();
}

std::chrono::steady_clock::time_point CurlIO::nextRepeatDueLocked() const noexcept {
    auto due = std::chrono::steady_clock::time_point::max();
    for (const auto& [id, delayed] : delayed_) {
        if (delayed.request && delayed.due < due) {
            due = delayed.due;
        }
    }
    return due;
}

void CurlIO::restartDueRepeats() noexcept {
    // One at a time, so that taking a request out needs no memory: a request that is due must
    // not wait for room that may not come.
    for (;;) {
        std::optional<AsyncRequest> request;
        CurlHandlePool* pool = nullptr;
        Logger logger;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            for (auto& [id, delayed] : delayed_) {
                if (delayed.request && delayed.due <= now) {
                    pool = delayed.request->repeatPool();
                    request.swap(delayed.request);
                    // The entry stays, empty, until the start has placed the request: a
                    // cancellation meanwhile is kept for it.
                    break;
                }
            }
            logger = logger_;
        } catch (...) {
            return;  // a lock that fails: the next pass tries again
        }
        if (!request) {
            return;
        }
        restart(*request, pool, logger);
    }
}

void CurlIO::restart(AsyncRequest& request, CurlHandlePool* pool, const Logger& logger) noexcept {
    const std::uint64_t id = request.id();
    IOExecutorPool* executors = request.executors();
    AsyncRequestContext context = request.takeContext();
    // Like any start: on a free handle at once (on this thread), or queued in the pool.
    std::unique_ptr<WaitingTransfer> pending;
    std::exception_ptr failure;
    try {
        faults::allocationPoint();
        pending = std::make_unique<PendingAsyncRequest>(std::move(context));
        pool->acquireOrEnqueue(std::move(pending));
    } catch (...) {
        failure = std::current_exception();
    }
    bool cancel = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = delayed_.find(id);
        if (entry != delayed_.end()) {
            cancel = entry->second.cancel;
            delayed_.erase(entry);
        }
    }
    if (failure) {
        // A client that is closing (or a cancellation) ends the wait as a cancellation would.
        if (cancel || pool->isClosed()) {
            failure = failureOf(HttpRequestCancelledException());
        }
        try {
            // Neither was moved from when the start failed: acquireOrEnqueue leaves the request
            // with its caller, and the request was never made when context is still here.
            if (pending) {
                pending->fail(failure);  // NOLINT(bugprone-use-after-move)
            } else {
                context.finish(failure);  // NOLINT(bugprone-use-after-move)
            }
        } catch (...) {
            logger.error(std::current_exception(),
                         "Exception thrown by completion handler of AsyncRequest #", id, ".");
        }
        return;
    }
    if (cancel) {
        // Asked while it was between this executor and its next place.
        if (!pool->cancelPending(id) && executors != nullptr) {
            executors->cancelRequest(id);
        }
    }
}

bool CurlIO::failPass(CURLMcode code) {
    const std::exception_ptr failure = code == CURLM_OUT_OF_MEMORY
                                           ? failureOf(std::bad_alloc())
                                           : failureOf(CurlRuntimeException(code));
    std::lock_guard<std::mutex> lock(mutex_);
    logger_.error(failure, "Curl multi handle failed; completing its transfers.");
    // Every transfer that was on the failed handle ends now, with the failure: a later pass
    // might never come. Requests queued for addition never touched it and run on the new one.
    std::vector<std::uint64_t> ids;
    ids.reserve(activeRequests_.size());
    for (const auto& entry : activeRequests_) {
        const bool queued =
            std::any_of(pendingAdds_.begin(), pendingAdds_.end(),
                        [&entry](const PendingAdd& add) { return add.id == entry.first; });
        if (!queued) {
            ids.push_back(entry.first);
        }
    }
    for (const std::uint64_t id : ids) {
        completeRequest(id, failure);
    }
    // completeRequest() took each of them off the failed handle; the queued ones never were on
    // it, so it is empty when it is cleaned up.
    multiHandle_.reset();
    try {
        multiHandle_ = makeMultiHandle();
    } catch (...) {
        // The next pass tries again. Ending the thread here instead would strand the requests
        // queued for addition, and those a returned handle starts meanwhile, until some later
        // request started it again.
        logger_.error(std::current_exception(), "No new curl multi handle could be made.");
    }
    return !ids.empty();
}

}  // namespace foundation::httpclient_core::curl
