#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>

#include <memory>

namespace httpclient::bench {

/// This client as the benchmarks use it.
///
/// frameworkClient() is the client as a host gets it: one framework per process (BundleHost)
/// with the bundle loaded, a new prototype-scoped client per call. The framework builds every
/// client with the default configuration (4 × 8 handles); directClient() builds the same
/// CurlHttpClient with the same services for the scenarios that need more transfers at once
/// than that, which a host cannot ask the framework for.
/// Distinct objects: safe. Shared objects: safe.
class ClientContender {
public:
    using HttpClient = foundation::httpclient_core::HttpClient;
    using ClientConfiguration = foundation::httpclient_core::ClientConfiguration;

    /// A client through the framework, given `configuration` afterwards when one is passed
    /// (its handle and thread counts stay the framework's).
    static std::shared_ptr<HttpClient> frameworkClient(
        const ClientConfiguration* configuration = nullptr);
    /// A client built directly, with exactly this configuration.
    static std::shared_ptr<HttpClient> directClient(const ClientConfiguration& configuration);
    /// The default configuration, trusting the benchmark's CA when it has one.
    static ClientConfiguration benchConfiguration();
};

}  // namespace httpclient::bench
