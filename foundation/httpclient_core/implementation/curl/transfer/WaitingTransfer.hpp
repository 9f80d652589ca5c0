#pragma once

#include "curl/transfer/PooledCurlHandle.hpp"

#include <cstdint>
#include <exception>
#include <string_view>

namespace foundation::httpclient_core::curl {

/// A transfer that has no easy handle yet: the handle pool starts it on a lent handle, or
/// queues it until one comes back. What starting means (setting it up, handing it to an I/O
/// thread) is the implementer's; the pool only decides when.
class WaitingTransfer {
public:
    virtual ~WaitingTransfer() = default;

    virtual std::uint64_t id() const noexcept = 0;
    /// The URL of the request, whose host it counts against.
    virtual std::string_view url() const noexcept = 0;
    /// Runs on the thread that lends the handle, while the pool's mutex is held. Takes the
    /// lease over only when it succeeds: after an exception the caller still holds it.
    virtual void start(PooledCurlHandle& lease) = 0;
    /// Reports a start that failed with no caller to throw to, or one that cannot happen
    /// because no handle is left and none can be made; runs after the pool's mutex is released.
    /// May throw what the request's handler throws.
    virtual void fail(std::exception_ptr error) = 0;
    /// Reports the cancellation of a queued transfer; runs on the cancelling thread, after the
    /// pool's mutex is released. May throw what the request's handler throws.
    virtual void cancel() = 0;

protected:
    WaitingTransfer() = default;
    WaitingTransfer(const WaitingTransfer&) = default;
    WaitingTransfer& operator=(const WaitingTransfer&) = default;
};

}  // namespace foundation::httpclient_core::curl
