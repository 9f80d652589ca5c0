#include "curl/async/IOExecutorPool.hpp"

#include <stdexcept>

// Stand-in until the I/O executors land: asynchronous requests are refused.
namespace foundation::httpclient_core::curl {

class CurlIO {};
template <class Role>
class Executor {};

IOExecutorPool::IOExecutorPool(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread,
                               Logger logger)
    : maxThreads_(maxThreads), maxRequestsPerThread_(maxRequestsPerThread), logger_(logger) {}

IOExecutorPool::~IOExecutorPool() = default;

void IOExecutorPool::schedule(AsyncRequest&&) {
    throw std::logic_error("asynchronous requests are not available yet");
}
void IOExecutorPool::cancelRequest(std::uint64_t) {}
void IOExecutorPool::cancelAllRequests() {}
std::size_t IOExecutorPool::executorCount() const {
    return 0;
}

}  // namespace foundation::httpclient_core::curl
