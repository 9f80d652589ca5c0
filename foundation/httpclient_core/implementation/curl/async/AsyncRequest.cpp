/*
 * Ends a transfer by moving the lease into a local variable, so the handle is given up even when
 * finishing fails.
 */
#include "curl/async/AsyncRequest.hpp"

namespace foundation::httpclient_core::curl {

void AsyncRequest::complete(std::exception_ptr error) {
    PooledCurlHandle lease = std::move(lease_);
    context_.complete(lease, std::move(error));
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
