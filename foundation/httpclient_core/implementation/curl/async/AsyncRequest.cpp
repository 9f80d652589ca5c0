#include "curl/async/AsyncRequest.hpp"

namespace foundation::httpclient_core::curl {

void AsyncRequest::complete(std::exception_ptr error) {
    PooledCurlHandle lease = std::move(lease_);
    context_.complete(lease, std::move(error));
}

std::optional<std::chrono::milliseconds> AsyncRequest::prepareRepeat(
    std::exception_ptr& outcome, const Logger& logger) noexcept {
    if (!lease_ || context_.attempts() == nullptr) {
        return std::nullopt;
    }
    std::optional<std::chrono::milliseconds> wait = context_.repeatAfter(*lease_, outcome, logger);
    if (wait) {
        repeatPool_ = lease_.get_deleter().pool;
        lease_.reset();  // reset and given its defaults again, or lent to a waiting request
    }
    return wait;
}

std::exception_ptr AsyncRequest::finishTransfer(std::exception_ptr error) noexcept {
    PooledCurlHandle lease = std::move(lease_);
    // Without a lease there is no handle to read from.
    if (!lease) {
        return error;
    }
    return context_.finishResponse(*lease, std::move(error));
}

}  // namespace foundation::httpclient_core::curl
