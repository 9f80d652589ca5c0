#include "httpclient/host/BundleHost.hpp"

#include "httpclient/host/ClientLogFilter.hpp"
#include "httpclient/host/StreamLogService.hpp"

#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>
#include <foundation/httpproxy/EnvironmentProxySelector.hpp>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace httpclient::host {

namespace {

using cppmicroservices::logservice::LogService;
using foundation::httpclient_core::HttpClient;
using foundation::httpclient_core::libcurlinitializer::GlobalLibCurlInitializer;
using foundation::httpclient_core::libcurlinitializer::LibCurlInitializer;
using foundation::httpproxy::ProxySelector;

// The folder this host library was loaded from: an installation puts the bundles beside it.
std::filesystem::path ownDirectory() {
    Dl_info info{};
    // dladdr maps the address of a function in this library to the file it was loaded from.
    // canonical() then makes that path absolute and follows symlinks, so the result is the real
    // folder. Either step failing gives an empty path.
    if (dladdr(reinterpret_cast<const void*>(&ownDirectory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    auto path = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : path.parent_path();
}

// Whether this is the host library the build made, not an installed copy. An installed
// program must never load the build tree's bundles, even where that tree still exists.
bool runningFromBuildTree() {
    std::error_code error;
    return std::filesystem::equivalent(ownDirectory(), HTTPCLIENT_HOST_BUILD_DIR, error) && !error;
}

std::string resolve(const char* variable, const std::string& built, const std::string& installed) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
        return value;
    }
    if (runningFromBuildTree()) {
        return built;
    }
    const std::filesystem::path path(installed);
    return path.is_absolute() ? path.string() : (ownDirectory() / path).string();
}

void startAll(cppmicroservices::BundleContext& context, const std::string& location) {
    // One library can hold several bundles, so each one installed from the location is started.
    for (auto& bundle : context.InstallBundles(location)) {
        bundle.Start();
    }
}

}  // namespace

std::string BundleHost::defaultBundlePath() {
    return resolve("HTTPCLIENT_BUNDLE_PATH", HTTPCLIENT_BUNDLE_PATH, HTTPCLIENT_INSTALLED_BUNDLE);
}

std::string BundleHost::defaultDsBundlePath() {
    return resolve("HTTPCLIENT_DS_BUNDLE_PATH", HTTPCLIENT_DS_BUNDLE_PATH,
                   HTTPCLIENT_INSTALLED_DS_BUNDLE);
}

BundleHost::BundleHost() : BundleHost(Settings{}) {}

BundleHost::BundleHost(Settings settings)
    : framework_(cppmicroservices::FrameworkFactory().NewFramework()) {
    if (settings.bundlePath.empty()) {
        settings.bundlePath = defaultBundlePath();
    }
    if (settings.dsBundlePath.empty()) {
        settings.dsBundlePath = defaultDsBundlePath();
    }
    if (!settings.proxySelector) {
        settings.proxySelector =
            std::make_shared<foundation::httpproxy::EnvironmentProxySelector>();
    }
    if (!settings.logService) {
        settings.logService =
            std::make_shared<ClientLogFilter>(std::make_shared<StreamLogService>());
    }

    framework_.Start();
    try {
        auto context = framework_.GetBundleContext();
        // The DS runtime must be active before the bundle whose components it manages.
        if (!settings.dsBundlePath.empty()) {
            startAll(context, settings.dsBundlePath);
        }
        startAll(context, settings.bundlePath);

        registrations_.push_back(context.RegisterService<LibCurlInitializer>(
            std::make_shared<GlobalLibCurlInitializer>()));
        registrations_.push_back(context.RegisterService<ProxySelector>(settings.proxySelector));
        registrations_.push_back(context.RegisterService<LogService>(settings.logService));

        auto reference = context.GetServiceReference<HttpClient>();
        if (!reference) {
            throw std::runtime_error("no HttpClient service after starting " + settings.bundlePath);
        }
        clients_.emplace(context.GetServiceObjects(reference));
    } catch (...) {
        framework_.Stop();
        framework_.WaitForStop(std::chrono::milliseconds(0));
        throw;
    }
}

BundleHost::~BundleHost() {
    // Dropped first, while the bundle behind the service is still loaded.
    clients_.reset();
    try {
        for (auto& registration : registrations_) {
            registration.Unregister();
        }
    } catch (...) {
        // Stopping the framework below unregisters whatever is left.
    }
    try {
        framework_.Stop();
        framework_.WaitForStop(std::chrono::milliseconds(0));
    } catch (...) {
        // A destructor must not throw; the process keeps running with the framework as it is.
    }
}

std::shared_ptr<HttpClient> BundleHost::makeClient() const {
    // clients_ is filled in every fully constructed host, so it needs no check. The service itself
    // can still vanish, for example when its bundle is stopped through getBundleContext().
    auto client = clients_->GetService();
    if (!client) {
        throw std::runtime_error("the HttpClient service is no longer registered");
    }
    return client;
}

std::shared_ptr<HttpClient> BundleHost::makeClient(
    const foundation::httpclient_core::ClientConfiguration& configuration) const {
    std::shared_ptr<HttpClient> client = makeClient();
    const foundation::httpclient_core::ClientConfiguration built = client->getClientConfiguration();
    // The component makes the client with the default sizes; a host that asks for others
    // would otherwise get a client that quietly has fewer threads than it planned for.
    if (configuration.maxThreads() != built.maxThreads()) {
        throw std::invalid_argument("ClientConfiguration: maxThreads " +
                                    std::to_string(configuration.maxThreads()) +
                                    " cannot be set on a client the bundle makes (it has " +
                                    std::to_string(built.maxThreads()) + ")");
    }
    if (configuration.maxRequestsPerThread() != built.maxRequestsPerThread()) {
        throw std::invalid_argument("ClientConfiguration: maxRequestsPerThread " +
                                    std::to_string(configuration.maxRequestsPerThread()) +
                                    " cannot be set on a client the bundle makes (it has " +
                                    std::to_string(built.maxRequestsPerThread()) + ")");
    }
    client->setClientConfiguration(configuration);
    return client;
}

cppmicroservices::BundleContext BundleHost::getBundleContext() const {
    return framework_.GetBundleContext();
}

}  // namespace httpclient::host
