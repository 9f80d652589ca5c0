#include "curl/async/AsyncRequest.hpp"

namespace foundation::httpclient_core::curl {

void AsyncRequest::complete(std::exception_ptr error) {
    PooledCurlHandle lease = std::move(lease_);
    context_.complete(lease, std::move(error));
}

}  // namespace foundation::httpclient_core::curl
