#include "curl/transfer/CurlHandlePool.hpp"

#include "curl/common/CurlErrors.hpp"
#include "curl/common/FaultInjection.hpp"
#include "curl/transfer/CookieEngine.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <algorithm>
#include <iterator>

namespace foundation::httpclient_core::curl {

namespace {

// The pool whose mutex this thread holds, if any. A lease dropped while it is held (only a
// request start that failed under the lock does that) must not come back through release(),
// which takes the same, non-recursive mutex.
thread_local const CurlHandlePool* poolLockedByThisThread = nullptr;

// Whether this thread's synchronous requests may wait for a handle (see NoWaitScope).
thread_local bool mayNotWaitForHandles = false;

}  // namespace

CurlHandlePool::NoWaitScope::NoWaitScope() noexcept : previous_(mayNotWaitForHandles) {
    mayNotWaitForHandles = true;
}

CurlHandlePool::NoWaitScope::~NoWaitScope() {
    mayNotWaitForHandles = previous_;
}

// Holds the pool's mutex and marks this thread as its holder.
class CurlHandlePool::Guard {
public:
    explicit Guard(const CurlHandlePool& pool) : pool_(pool), lock_(pool.mutex_) { mark(); }
    ~Guard() { poolLockedByThisThread = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    void unlock() {
        poolLockedByThisThread = nullptr;
        lock_.unlock();
    }
    std::unique_lock<std::mutex>& lock() noexcept { return lock_; }
    void mark() noexcept { poolLockedByThisThread = &pool_; }

private:
    const CurlHandlePool& pool_;
    std::unique_lock<std::mutex> lock_;
};

// A queued request whose start failed on a returned handle: its handler learns of the failure
// once the mutex has been released.
struct CurlHandlePool::FailedStart {
    std::unique_ptr<WaitingTransfer> transfer;
    std::exception_ptr error;
};

void ReturnToPool::operator()(CurlEasyHandle* handle) const noexcept {
    if (handle == nullptr) {
        return;
    }
    if (poolLockedByThisThread == pool) {
        std::unique_ptr<CurlEasyHandle> owned(handle);
        try {
            faults::allocationPoint();
            pool->deferredReturns_.push_back(std::move(owned));
        } catch (...) {
            // No room to remember it: the handle is lost to the pool, but not leaked.
            owned.reset();
            --pool->created_;
        }
        return;
    }
    pool->release(handle);
}

CurlHandlePool::CurlHandlePool(std::uint64_t initialSize, std::uint64_t maxSize,
                               ClientConfiguration configuration, Logger logger)
    : initialSize_(initialSize),
      maxSize_(maxSize),
      defaults_(std::move(configuration), logger),
      logger_(std::move(logger)) {}

CurlHandlePool::~CurlHandlePool() {
    pendingById_.clear();
    pending_.clear();
    deferredReturns_.clear();
    idle_.clear();
}

std::uint64_t CurlHandlePool::createdCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}

std::size_t CurlHandlePool::idleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

std::size_t CurlHandlePool::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

void CurlHandlePool::growLocked() {
    if (!idle_.empty() || created_ >= maxSize_) {
        return;
    }
    logger_.debug("Growing handle pool [", idle_.size(), ",", created_, ",", maxSize_, "]");
    const std::uint64_t target =
        created_ == 0 ? std::min(initialSize_, maxSize_) : std::min(2 * created_, maxSize_);
    while (created_ < target) {
        auto handle = std::make_unique<CurlEasyHandle>();
        defaults_.apply(*handle);
        faults::allocationPoint();
        idle_.push_back(std::move(handle));
        ++created_;
    }
    logger_.debug("Grown curl handle pool: [", idle_.size(), ",", created_, ",", maxSize_, "]");
}

PooledCurlHandle CurlHandlePool::lend(std::unique_ptr<CurlEasyHandle> handle) noexcept {
    return PooledCurlHandle(handle.release(), ReturnToPool{this});
}

PooledCurlHandle CurlHandlePool::acquire() {
    Guard guard(*this);
    growLocked();
    while (idle_.empty()) {
        if (mayNotWaitForHandles) {
            throw HttpRequestFailedException(
                "Every curl handle of the client is in use, and a synchronous request made on an "
                "I/O thread cannot wait for one");
        }
        poolLockedByThisThread = nullptr;
        handleAvailable_.wait(guard.lock());
        guard.mark();
        // A handle that broke on its way back is no longer counted: make a new one.
        growLocked();
    }
    auto handle = std::move(idle_.front());
    idle_.pop_front();
    return lend(std::move(handle));
}

void CurlHandlePool::acquireOrEnqueue(std::unique_ptr<WaitingTransfer> transfer) {
    std::vector<std::unique_ptr<CurlEasyHandle>> returns;
    std::exception_ptr failure;
    {
        Guard guard(*this);
        if (closed_) {
            throw HttpRequestFailedException(
                "Http client is shutting down: asynchronous request refused");
        }
        growLocked();
        if (idle_.empty()) {
            logger_.debug("Curl handle not available - enqueuing request.");
            const std::uint64_t id = transfer->id();
            faults::allocationPoint();
            pending_.push_back(std::move(transfer));
            try {
                faults::allocationPoint();
                pendingById_.emplace(id, std::prev(pending_.end()));
            } catch (...) {
                pending_.pop_back();
                throw;
            }
            return;
        }
        logger_.debug("Curl handle available - running request immediately.");
        PooledCurlHandle lease = lend(std::move(idle_.front()));
        idle_.pop_front();
        try {
            transfer->start(lease);
        } catch (...) {
            failure = std::current_exception();
        }
        lease.reset();  // deferred: this thread holds the mutex
        returns.swap(deferredReturns_);
    }
    releaseAll(nullptr, std::move(returns));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void CurlHandlePool::startOldestLocked(std::unique_ptr<CurlEasyHandle> handle,
                                       std::vector<FailedStart>& failures) {
    std::unique_ptr<WaitingTransfer> transfer = std::move(pending_.front());
    pendingById_.erase(transfer->id());
    pending_.pop_front();
    PooledCurlHandle lease = lend(std::move(handle));
    try {
        transfer->start(lease);
    } catch (...) {
        failures.push_back(FailedStart{std::move(transfer), std::current_exception()});
    }
    // A lease left here after a failed start is deferred and comes back after unlocking.
}

void CurlHandlePool::reportFailures(std::vector<FailedStart>& failures,
                                    const Logger& logger) noexcept {
    for (FailedStart& failed : failures) {
        try {
            failed.transfer->fail(failed.error);
        } catch (...) {
            // A throwing handler has nobody to report to on a returning thread.
            logger.error(std::current_exception(),
                         "Exception thrown by completion handler of AsyncRequest #",
                         failed.transfer->id(), ".");
        }
    }
    failures.clear();
}

void CurlHandlePool::release(CurlEasyHandle* handle) noexcept {
    releaseAll(std::unique_ptr<CurlEasyHandle>(handle), {});
}

void CurlHandlePool::releaseAll(std::unique_ptr<CurlEasyHandle> first,
                                std::vector<std::unique_ptr<CurlEasyHandle>> handles) noexcept {
    // Iterative rather than recursive: a failed start hands its handle straight back.
    std::unique_ptr<CurlEasyHandle> next = std::move(first);
    while (next || !handles.empty()) {
        std::unique_ptr<CurlEasyHandle> handle;
        if (next) {
            handle.swap(next);
        } else {
            handle.swap(handles.back());
            handles.pop_back();
        }
        bool clean = cleanForNextRequest(*handle);

        std::vector<FailedStart> failures;
        bool notify = false;
        {
            Guard guard(*this);
            if (clean && !defaults_.isCurrent(handle->appliedDefaults())) {
                // reconfigure() ran while this handle was being cleaned.
                clean = applyDefaultsLocked(*handle);
            }
            if (!clean) {
                handle = discardLocked(std::move(handle),
                                       "Discarding curl handle that could not be reset.");
                notify = true;
            }
            if (handle) {
                notify = handOnLocked(std::move(handle), failures) || notify;
            }
            takeDeferredReturnsLocked(handles);
            failStrandedLocked(failures);
        }
        if (notify) {
            handleAvailable_.notify_one();
        }
        reportFailures(failures, logger_);
    }
}

bool CurlHandlePool::cleanForNextRequest(CurlEasyHandle& handle) const noexcept {
    // First what the transfer's cookie engine received goes to the jar it served: the handle's
    // next request may serve another.
    collectCookies(handle);
    try {
        if (handle.recyclable() && defaults_.isCurrent(handle.appliedDefaults())) {
            // The request changed nothing that the next one does not set again: a reset
            // would only make libcurl rebuild its state for the next transfer.
            handle.recycle();
        } else {
            handle.reset();
            defaults_.apply(handle, defaults_.settings(), defaults_.cookieStore());
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CurlHandlePool::applyDefaultsLocked(CurlEasyHandle& handle) const noexcept {
    try {
        defaults_.apply(handle);
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<CurlEasyHandle> CurlHandlePool::discardLocked(
    std::unique_ptr<CurlEasyHandle> handle, const char* why) noexcept {
    logger_.debug(why);
    handle.reset();
    --created_;
    if (pending_.empty()) {
        return nullptr;
    }
    // A waiting request gets a new handle in the broken one's place.
    try {
        growLocked();
    } catch (...) {
        // The queued requests wait for the next handle that comes back.
    }
    if (idle_.empty()) {
        return nullptr;
    }
    handle = std::move(idle_.front());
    idle_.pop_front();
    return handle;
}

bool CurlHandlePool::handOnLocked(std::unique_ptr<CurlEasyHandle> handle,
                                  std::vector<FailedStart>& failures) {
    if (!pending_.empty()) {
        logger_.debug("Reusing returned curl handle for enqueued pending request.");
        startOldestLocked(std::move(handle), failures);
        return false;
    }
    logger_.debug("Returning curl handle to pool.");
    idle_.push_front(std::move(handle));
    return true;
}

void CurlHandlePool::failStrandedLocked(std::vector<FailedStart>& failures) noexcept {
    // Waiting requests start only on handles that come back. With every handle gone (broken on
    // its way back, no new one to be made) none will: rather than wait for ever, they fail.
    if (pending_.empty() || created_ != 0) {
        return;
    }
    std::exception_ptr reason;
    try {
        growLocked();
    } catch (...) {
        reason = std::current_exception();
    }
    if (!idle_.empty()) {
        std::unique_ptr<CurlEasyHandle> handle = std::move(idle_.front());
        idle_.pop_front();
        startOldestLocked(std::move(handle), failures);
        return;
    }
    if (!reason) {
        reason = failureOf(
            HttpRequestFailedException("No curl handle could be made for the waiting request"));
    }
    try {
        failures.reserve(failures.size() + pending_.size());
    } catch (...) {
        return;  // they stay queued; close() still calls them back
    }
    for (auto& transfer : pending_) {
        failures.push_back(FailedStart{std::move(transfer), reason});
    }
    pending_.clear();
    pendingById_.clear();
}

void CurlHandlePool::takeDeferredReturnsLocked(
    std::vector<std::unique_ptr<CurlEasyHandle>>& handles) noexcept {
    try {
        faults::allocationPoint();
        handles.insert(handles.end(), std::make_move_iterator(deferredReturns_.begin()),
                       std::make_move_iterator(deferredReturns_.end()));
        deferredReturns_.clear();
    } catch (...) {
        // Left in deferredReturns_ for the next holder of the mutex.
    }
}

void CurlHandlePool::reconfigure(ClientConfiguration configuration) {
    // One change at a time from here to the end: a second one must not load the cookie file
    // before the first has saved its jar there.
    std::lock_guard<std::mutex> serial(reconfiguring_);
    const std::shared_ptr<const CookieStore> current = defaults_.cookieStore();
    std::shared_ptr<const CookieStore> next;
    if (!current->matches(configuration)) {
        // The jar in force goes to its file first, so that a new jar on the same file starts
        // from it. The new one is loaded before anything is stored: a file that cannot be read
        // leaves the configuration in force as it is.
        current->saveQuietly();
        next = std::make_shared<const CookieStore>(configuration, logger_);
    }
    // The TLS files are read here too, outside the pool's lock.
    std::shared_ptr<const HandleDefaults::Settings> settings =
        defaults_.settingsFor(std::move(configuration));
    {
        Guard guard(*this);
        defaults_.setSettings(std::move(settings), next);
        // A handle that fails half-way through the new defaults would serve its next request
        // with part of the old settings (or the old cookie setting): it goes, and the pool makes
        // a new one when it needs one. Leased handles take the defaults when they come back.
        for (auto handle = idle_.begin(); handle != idle_.end();) {
            if (applyDefaultsLocked(**handle)) {
                ++handle;
                continue;
            }
            logger_.debug("Discarding curl handle that could not take the new defaults.");
            handle = idle_.erase(handle);
            --created_;
        }
    }
    if (next != nullptr) {
        // What the requests still running on the old jar receive goes to that jar alone.
        current->forgetFile();
        logger_.debug("New cookie setting");
    }
}

bool CurlHandlePool::cancelPending(std::uint64_t id) {
    std::unique_ptr<WaitingTransfer> transfer;
    {
        Guard guard(*this);
        const auto found = pendingById_.find(id);
        if (found == pendingById_.end()) {
            return false;
        }
        transfer = std::move(*found->second);
        pending_.erase(found->second);
        pendingById_.erase(found);
    }
    cancelQuietly(*transfer);
    return true;
}

void CurlHandlePool::cancelQuietly(WaitingTransfer& transfer) const noexcept {
    // A handler that throws must not cost the handlers after it their call, nor end a
    // destructor that cancels; its exception is logged instead.
    try {
        transfer.cancel();
    } catch (...) {
        logger_.error(std::current_exception(),
                      "Exception thrown by completion handler of AsyncRequest #", transfer.id(),
                      ".");
    }
}

void CurlHandlePool::close() {
    {
        Guard guard(*this);
        closed_ = true;
    }
    cancelAllPending();
}

void CurlHandlePool::cancelAllPending() {
    // Taken over whole, without allocating: the destructor's close() comes here, where a lack of
    // memory must not leave requests uncalled (nor end the process).
    std::list<std::unique_ptr<WaitingTransfer>> transfers;
    std::map<std::uint64_t, std::list<std::unique_ptr<WaitingTransfer>>::iterator> byId;
    {
        Guard guard(*this);
        transfers.swap(pending_);
        byId.swap(pendingById_);
    }
    for (auto& [id, position] : byId) {
        cancelQuietly(**position);
    }
}

}  // namespace foundation::httpclient_core::curl
