#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <chrono>

namespace clienttest {

/// A client with one easy handle, so that each request runs on the handle the one before left
/// behind.
inline foundation::httpclient_core::ClientConfiguration oneHandle() {
    foundation::httpclient_core::ClientConfiguration configuration;
    configuration.setMaxThreads(1).setMaxRequestsPerThread(1);
    configuration.setConnectTimeout(std::chrono::seconds(10));
    return configuration;
}

}  // namespace clienttest
