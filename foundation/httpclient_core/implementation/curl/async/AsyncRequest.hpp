#pragma once

#include "curl/async/AsyncRequestContext.hpp"
#include "curl/async/OriginPlacement.hpp"
#include "curl/transfer/PooledCurlHandle.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

namespace foundation::httpclient_core::curl {

/// An asynchronous request bound to a leased easy handle: built when its transfer starts,
/// carried by a CurlIO, and completed on that CurlIO's callback thread.
/// Move-only; owned by one thread at a time.
class AsyncRequest {
public:
    AsyncRequest(PooledCurlHandle lease, AsyncRequestContext context)
        : lease_(std::move(lease)), context_(std::move(context)) {}
    AsyncRequest(AsyncRequest&&) noexcept = default;
    AsyncRequest& operator=(AsyncRequest&&) noexcept = default;

    std::uint64_t id() const noexcept { return context_.id(); }
    CURL* easyHandle() const noexcept { return lease_ ? lease_->get() : nullptr; }
    /// The leased handle's record (its error buffer), or null.
    CurlEasyHandle* easyRecord() const noexcept { return lease_.get(); }
    bool handlerOnIOThread() const noexcept { return context_.handlerOnIOThread(); }
    /// The request's URL, which places it on an executor.
    const std::string& url() const noexcept { return context_.url(); }

    /// Counts the transfer towards its origin's load until it leaves the multi handle.
    void setOriginTicket(OriginTicket ticket) noexcept { ticket_ = std::move(ticket); }
    void releaseOriginTicket() noexcept { ticket_.release(); }
    /// Tells the origin whether this transfer's connection, one that could have multiplexed,
    /// did not (see OriginLoad::singleUse).
    void noteSingleUse(bool singleUse) noexcept { ticket_.noteSingleUse(singleUse); }

    /// Finishes the response, returns the handle to its pool, then calls the handler.
    /// @throws what finishing the response or the handler throws; the handle is returned
    ///         either way.
    void complete(std::exception_ptr error);

    /// The end of the transfer on its own thread: finishes what needs the handle (see
    /// AsyncRequestContext::finishResponse) and gives the handle back to its pool.
    /// @return the outcome for the handler; the context is then ready for deliver().
    std::exception_ptr finishTransfer(std::exception_ptr error) noexcept;

    /// The request's attempts, for a request with a retry policy or an observer; null else.
    RequestAttempts* attempts() const noexcept { return context_.attempts(); }
    /// The end of an attempt on its own thread, before finishTransfer(): when the retry policy
    /// makes another, the request and the response are made ready for it, the handle goes back
    /// to its pool (the record keeps which), and the result is the wait before the next start.
    /// Otherwise nothing changes but perhaps the outcome (see RequestAttempts::repeatAfter).
    std::optional<std::chrono::milliseconds> prepareRepeat(std::exception_ptr& outcome,
                                                           const Logger& logger) noexcept;
    /// Where its next start goes (AsyncRequestContext::executors).
    IOExecutorPool* executors() const noexcept { return context_.executors(); }
    /// The pool the handle of the attempt that was repeated came from.
    CurlHandlePool* repeatPool() const noexcept { return repeatPool_; }

    /// Gives the parts back, for a start that failed after they were put together.
    PooledCurlHandle takeLease() noexcept { return std::move(lease_); }
    AsyncRequestContext takeContext() noexcept { return std::move(context_); }

private:
    PooledCurlHandle lease_;
    AsyncRequestContext context_;
    OriginTicket ticket_;
    CurlHandlePool* repeatPool_ = nullptr;
};

}  // namespace foundation::httpclient_core::curl
