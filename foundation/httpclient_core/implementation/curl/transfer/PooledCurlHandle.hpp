#pragma once

#include "curl/transfer/CurlEasyHandle.hpp"

#include <memory>

namespace foundation::httpclient_core::curl {

class CurlHandlePool;

/// The deleter of a lease: gives the handle back to the pool that lent it.
struct ReturnToPool {
    CurlHandlePool* pool = nullptr;
    void operator()(CurlEasyHandle* handle) const noexcept;
};

/// A lease of one easy handle. Dropping it returns the handle to its pool (reset and given the
/// defaults again) instead of cleaning it up. The pool must outlive every lease it hands out.
using PooledCurlHandle = std::unique_ptr<CurlEasyHandle, ReturnToPool>;

}  // namespace foundation::httpclient_core::curl
