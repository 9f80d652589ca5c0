/*
 * Supplies HTTP clients by two routes: from a framework host that lives until the process ends, or
 * by constructing CurlHttpClient directly with shared services. The first route applies a
 * configuration after creation, the second passes it to the constructor.
 */
#include "ClientContender.hpp"

#include "BenchEnvironment.hpp"

#include <curl/client/CurlHttpClient.hpp>
#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>
#include <foundation/httpproxy/EnvironmentProxySelector.hpp>
#include <httpclient/host/BundleHost.hpp>
#include <httpclient/host/StreamLogService.hpp>

namespace httpclient::bench {

namespace {

host::BundleHost& bundleHost() {
    // Never destroyed: clients held by static benchmark state may outlive main's return, and
    // stopping the framework would unload their code.
    static auto* const instance = new host::BundleHost();
    return *instance;
}

}  // namespace

std::shared_ptr<ClientContender::HttpClient> ClientContender::frameworkClient(
    const ClientConfiguration* configuration) {
    std::shared_ptr<HttpClient> client = bundleHost().makeClient();
    // Null leaves the client exactly as the framework built it.
    if (configuration != nullptr) {
        client->setClientConfiguration(*configuration);
    }
    return client;
}

std::shared_ptr<ClientContender::HttpClient> ClientContender::directClient(
    const ClientConfiguration& configuration) {
    // These three services are created on the first call and shared by all direct clients; only
    // the configuration differs per client.
    static const auto initializer = std::make_shared<
        foundation::httpclient_core::libcurlinitializer::GlobalLibCurlInitializer>();
    static const auto selector =
        std::make_shared<foundation::httpproxy::EnvironmentProxySelector>();
    static const auto log = std::make_shared<host::StreamLogService>();
    return std::make_shared<foundation::httpclient_core::curl::CurlHttpClient>(
        initializer, selector, log, configuration);
}

ClientContender::ClientConfiguration ClientContender::benchConfiguration() {
    ClientConfiguration configuration;
    const std::string& ca = BenchEnvironment::get().caFile;
    // Without a CA file the certificate setting stays untouched, rather than being set to an empty
    // path.
    if (!ca.empty()) {
        configuration.setCertificateFileUtf8(ca);
    }
    return configuration;
}

}  // namespace httpclient::bench
