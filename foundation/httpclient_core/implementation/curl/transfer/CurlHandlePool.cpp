#include "curl/transfer/CurlHandlePool.hpp"

#include "curl/common/CurlErrors.hpp"
#include "curl/common/FaultInjection.hpp"
#include "curl/transfer/CookieEngine.hpp"
#include "curl/transfer/HstsEngine.hpp"
#include "curl/transfer/UrlAuthority.hpp"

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
            // No room to remember it: the handle is lost to the pool, but not leaked, and its
            // request no longer counts.
            pool->endAdmissionLocked(*owned);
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
      logger_(std::move(logger)) {
    const std::shared_ptr<const ClientConfiguration> stored = defaults_.configuration();
    line_.setLimits(stored->maxRequestsInFlight(), stored->maxRequestsPerHost());
}

CurlHandlePool::~CurlHandlePool() {
    static_cast<void>(line_.takeAll());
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
    return line_.size();
}

std::uint64_t CurlHandlePool::runningCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_.running();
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

PooledCurlHandle CurlHandlePool::lendFor(HostLoad& host,
                                         std::unique_ptr<CurlEasyHandle> handle) noexcept {
    line_.started(host);
    handle->admittedHost() = &host;
    return lend(std::move(handle));
}

void CurlHandlePool::endAdmissionLocked(CurlEasyHandle& handle) noexcept {
    if (HostLoad* host = std::exchange(handle.admittedHost(), nullptr)) {
        line_.ended(*host);
    }
}

PooledCurlHandle CurlHandlePool::acquire(std::string_view url) {
    const std::string key = authorityOf(url).hostKey();
    Guard guard(*this);
    WaitingLine::Caller caller;
    for (;;) {
        // Looked up again after each wait for a handle: a record that nothing counts on goes
        // meanwhile.
        HostLoad& host = line_.host(key);
        try {
            const bool allowed = line_.mayStart(host);
            if (allowed) {
                growLocked();
                if (!idle_.empty()) {
                    auto handle = std::move(idle_.front());
                    idle_.pop_front();
                    return lendFor(host, std::move(handle));
                }
            }
            if (mayNotWaitForHandles) {
                throw HttpRequestFailedException(
                    allowed ? "Every curl handle of the client is in use, and a synchronous "
                              "request made on an I/O thread cannot wait for one"
                            : "The client's limit on requests at once is reached, and a "
                              "synchronous request made on an I/O thread cannot wait for it");
            }
            if (line_.limited()) {
                line_.push(caller, host);
                break;  // the line has the host's record now
            }
            line_.forgetIfIdle(host);
        } catch (...) {
            line_.forgetIfIdle(host);
            throw;
        }
        poolLockedByThisThread = nullptr;
        handleAvailable_.wait(guard.lock());
        guard.mark();
        // A handle that broke on its way back is no longer counted: the next round makes a new
        // one.
    }
    // In line with the asynchronous requests, in the order they came: its turn hands it a
    // lease (startEntryLocked), or the failure when none can be had (failStrandedLocked).
    poolLockedByThisThread = nullptr;
    caller.ready.wait(guard.lock(), [&caller] { return caller.done; });
    guard.mark();
    if (caller.error) {
        std::rethrow_exception(caller.error);
    }
    return std::move(caller.lease);
}

bool CurlHandlePool::isClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void CurlHandlePool::acquireOrEnqueue(std::unique_ptr<WaitingTransfer>&& transfer) {
    const std::string key = authorityOf(transfer->url()).hostKey();
    std::vector<std::unique_ptr<CurlEasyHandle>> returns;
    std::exception_ptr failure;
    {
        Guard guard(*this);
        if (closed_) {
            throw HttpRequestFailedException(
                "Http client is shutting down: asynchronous request refused");
        }
        HostLoad& host = line_.host(key);
        try {
            const bool allowed = line_.mayStart(host);
            if (allowed) {
                growLocked();
            }
            if (!allowed || idle_.empty()) {
                logger_.debug(allowed ? "Curl handle not available - enqueuing request."
                                      : "Request limit reached - enqueuing request.");
                line_.push(transfer, host);
                return;
            }
        } catch (...) {
            line_.forgetIfIdle(host);
            throw;
        }
        logger_.debug("Curl handle available - running request immediately.");
        PooledCurlHandle lease = lendFor(host, std::move(idle_.front()));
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

void CurlHandlePool::startEntryLocked(WaitingLine::Entry entry,
                                      std::unique_ptr<CurlEasyHandle> handle,
                                      std::vector<FailedStart>& failures) {
    PooledCurlHandle lease = lendFor(*entry.host, std::move(handle));
    if (entry.caller != nullptr) {
        // A synchronous caller takes the lease over on its own thread.
        entry.caller->lease = std::move(lease);
        entry.caller->done = true;
        entry.caller->ready.notify_one();
        return;
    }
    try {
        entry.transfer->start(lease);
    } catch (...) {
        failures.push_back(FailedStart{std::move(entry.transfer), std::current_exception()});
    }
    // A lease left here after a failed start is deferred and comes back after unlocking.
}

std::unique_ptr<CurlEasyHandle> CurlHandlePool::startWaitingLocked(
    std::unique_ptr<CurlEasyHandle> handle, std::vector<FailedStart>& failures) {
    while (line_.hasStartable()) {
        const bool returned = handle != nullptr;
        if (!handle) {
            if (idle_.empty()) {
                try {
                    growLocked();
                } catch (...) {
                    // What waits gets the next handle that comes back.
                }
            }
            if (idle_.empty()) {
                break;
            }
            handle = std::move(idle_.front());
            idle_.pop_front();
        }
        WaitingLine::Entry entry;
        line_.takeStartable(entry);
        logger_.debug(returned ? "Reusing returned curl handle for enqueued pending request."
                               : "Starting enqueued pending request on a free curl handle.");
        startEntryLocked(std::move(entry), std::move(handle), failures);
    }
    return handle;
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
        // What its transfer learned of HSTS reaches the cache before the next request starts.
        HstsEngine::learn(*handle);
        bool clean = cleanForNextRequest(*handle);

        std::vector<FailedStart> failures;
        bool notify = false;
        {
            Guard guard(*this);
            // The request it carried is over: what waits for its slot may start now.
            endAdmissionLocked(*handle);
            if (clean && !defaults_.isCurrent(handle->appliedDefaults())) {
                // reconfigure() ran while this handle was being cleaned.
                clean = applyDefaultsLocked(*handle);
            }
            if (!clean) {
                discardLocked(std::move(handle), "Discarding curl handle that could not be reset.");
                notify = true;
            }
            // A discarded handle's place is taken by a new one for what waits.
            notify = handOnLocked(std::move(handle), failures) || notify;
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

void CurlHandlePool::discardLocked(std::unique_ptr<CurlEasyHandle> handle,
                                   const char* why) noexcept {
    logger_.debug(why);
    handle.reset();
    --created_;
}

bool CurlHandlePool::handOnLocked(std::unique_ptr<CurlEasyHandle> handle,
                                  std::vector<FailedStart>& failures) {
    handle = startWaitingLocked(std::move(handle), failures);
    if (!handle) {
        return false;
    }
    logger_.debug("Returning curl handle to pool.");
    idle_.push_front(std::move(handle));
    return true;
}

void CurlHandlePool::failStrandedLocked(std::vector<FailedStart>& failures) noexcept {
    // Waiting requests start only on handles that come back. With every handle gone (broken on
    // its way back, no new one to be made) none will: rather than wait for ever, they fail.
    // (Nothing runs then, so no limit holds any of them back.)
    if (line_.empty() || created_ != 0) {
        return;
    }
    std::exception_ptr reason;
    try {
        growLocked();
    } catch (...) {
        reason = std::current_exception();
    }
    if (!idle_.empty()) {
        if (std::unique_ptr<CurlEasyHandle> left = startWaitingLocked(nullptr, failures)) {
            idle_.push_front(std::move(left));
        }
        return;
    }
    if (!reason) {
        reason = failureOf(
            HttpRequestFailedException("No curl handle could be made for the waiting request"));
    }
    try {
        failures.reserve(failures.size() + line_.size());
    } catch (...) {
        return;  // they stay queued; close() still calls them back
    }
    for (auto& [place, entry] : line_.takeAll()) {
        if (entry.caller != nullptr) {
            entry.caller->error = reason;
            entry.caller->done = true;
            entry.caller->ready.notify_one();
        } else {
            failures.push_back(FailedStart{std::move(entry.transfer), reason});
        }
    }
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
    // A new HSTS setting: the cache in force goes to its file, and the new one is read from
    // its own before anything is stored.
    const std::shared_ptr<HstsStore> currentHsts = defaults_.hsts();
    const bool newHsts = !HstsStore::matches(currentHsts.get(), configuration);
    std::shared_ptr<HstsStore> nextHsts;
    if (newHsts) {
        if (currentHsts != nullptr) {
            currentHsts->saveQuietly();
        }
        nextHsts = HstsStore::forConfiguration(configuration, logger_);
    }
    // The TLS files are read here too, outside the pool's lock.
    std::shared_ptr<const HandleDefaults::Settings> settings =
        defaults_.settingsFor(std::move(configuration));
    std::vector<FailedStart> failures;
    std::vector<std::unique_ptr<CurlEasyHandle>> returns;
    bool notify = false;
    {
        Guard guard(*this);
        line_.setLimits(settings->configuration.maxRequestsInFlight(),
                        settings->configuration.maxRequestsPerHost());
        defaults_.setSettings(std::move(settings), next);
        if (newHsts) {
            defaults_.setHsts(std::move(nextHsts));
        }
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
        // Raised limits start what waited for them, on the handles that have the new defaults.
        try {
            faults::allocationPoint();
            failures.reserve(line_.size());
            if (std::unique_ptr<CurlEasyHandle> left = startWaitingLocked(nullptr, failures)) {
                idle_.push_front(std::move(left));
                notify = true;
            }
        } catch (...) {
            // They wait for the next handle that comes back.
        }
        // Those whose start failed here come back after unlocking.
        takeDeferredReturnsLocked(returns);
    }
    if (notify) {
        handleAvailable_.notify_one();
    }
    releaseAll(nullptr, std::move(returns));
    reportFailures(failures, logger_);
    if (newHsts && currentHsts != nullptr) {
        // Its requests still running learn into it, but it writes nothing more.
        currentHsts->forgetFile();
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
        transfer = line_.takeTransfer(id);
        if (!transfer) {
            return false;
        }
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
    // memory must not leave requests uncalled (nor end the process). Synchronous callers in line
    // stay: no cancellation is theirs.
    std::multimap<std::uint64_t, WaitingLine::Entry> transfers;
    {
        Guard guard(*this);
        transfers = line_.takeAllTransfers();
    }
    for (auto& [id, entry] : transfers) {
        cancelQuietly(*entry.transfer);
    }
}

}  // namespace foundation::httpclient_core::curl
