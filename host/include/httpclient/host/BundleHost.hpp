#pragma once

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/ServiceObjects.h>
#include <cppmicroservices/ServiceRegistration.h>
#include <cppmicroservices/logservice/LogService.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httpclient::host {

/// Runs the HTTP client bundle the way any host does: starts a framework, installs and starts
/// the Declarative Services runtime bundle and the client bundle, registers the three services
/// the client needs (a GlobalLibCurlInitializer, a proxy selector and a log service) and hands
/// out HttpClient service objects: a new client per makeClient() call (prototype scope),
/// destroyed when the caller drops it.
///
/// Release every client before the host is destroyed: the destructor stops the framework,
/// which unloads the bundle that the clients' code lives in.
/// Distinct objects: safe. Shared objects: safe (makeClient may be called from any thread).
class BundleHost {
public:
    struct Settings {
        /// The client bundle library (absolute path); empty = defaultBundlePath().
        std::string bundlePath;
        /// The DS runtime bundle library (absolute path); empty = defaultDsBundlePath().
        std::string dsBundlePath;
        /// Registered as the ProxySelector service; empty = an EnvironmentProxySelector.
        std::shared_ptr<foundation::httpproxy::ProxySelector> proxySelector;
        /// Registered as the LogService service; it also receives the framework's own entries
        /// (wrap it in a ClientLogFilter to keep only the client's). Empty = the client's
        /// entries only, written by a StreamLogService to std::cerr.
        std::shared_ptr<cppmicroservices::logservice::LogService> logService;
    };

    /// Starts everything.
    /// @throws std::runtime_error (a bundle library is missing or unreadable, has no embedded
    ///         manifest or a malformed one, curl_global_init failed, or no HttpClient service
    ///         appeared once the services were registered).
    explicit BundleHost(Settings settings);
    BundleHost();
    ~BundleHost();
    BundleHost(const BundleHost&) = delete;
    BundleHost& operator=(const BundleHost&) = delete;

    /// A new client, owned by the caller.
    /// @throws std::runtime_error when the component cannot be created (library or entry point
    ///         missing), or what the client's constructor throws.
    std::shared_ptr<foundation::httpclient_core::HttpClient> makeClient() const;
    /// A new client with this configuration in force, as setClientConfiguration sets it (its
    /// limits, cookie and HSTS settings included), before any request is made. The bundle makes
    /// every client with maxThreads and maxRequestsPerThread at their defaults, which a client
    /// never changes: a configuration with other values there is refused, rather than ignored.
    /// @throws std::invalid_argument naming the setting, for those two or a setting the client
    ///         refuses (no client is left behind then); what makeClient() throws.
    std::shared_ptr<foundation::httpclient_core::HttpClient> makeClient(
        const foundation::httpclient_core::ClientConfiguration& configuration) const;

    /// The framework's context, for hosts that register or look up more services.
    cppmicroservices::BundleContext getBundleContext() const;

    /// The environment variable HTTPCLIENT_BUNDLE_PATH if set; else, for the host library the
    /// build made, the bundle the build made; else (an installed host library) the bundle
    /// installed beside this host library, wherever the installation has been moved.
    static std::string defaultBundlePath();
    /// As defaultBundlePath(), for HTTPCLIENT_DS_BUNDLE_PATH and the framework's DS runtime;
    /// installed, the stand-in's DS bundle is beside this library and a real framework's is
    /// where that framework was installed.
    static std::string defaultDsBundlePath();

private:
    cppmicroservices::Framework framework_;
    std::vector<cppmicroservices::ServiceRegistrationBase> registrations_;
    std::optional<cppmicroservices::ServiceObjects<foundation::httpclient_core::HttpClient>>
        clients_;
};

}  // namespace httpclient::host
