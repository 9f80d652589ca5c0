#pragma once

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>
#include <foundation/httpproxy/EnvironmentProxySelector.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <cppmicroservices/ServiceRegistration.h>
#include <cppmicroservices/logservice/LogService.hpp>

#include <testsupport/FrameworkHostFixture.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bundletest {

using cppmicroservices::logservice::LogService;
using foundation::httpclient_core::HttpClient;
using foundation::httpclient_core::libcurlinitializer::LibCurlInitializer;
using foundation::httpproxy::ProxySelector;

/// A host as the README shows it: a started framework with the DS runtime bundle and the
/// client bundle started, the services for the bundle's three references at hand (registered
/// on request), and a loopback server that answers every request with its target.
class BundleHostFixture : public testsupport::FrameworkHostFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartFrameworkAndInstall(HTTPCLIENT_BUNDLE_PATH));
        ASSERT_EQ(bundle_.GetSymbolicName(), "com_quillmark_httpclient_core_implementation");
        bundle_.Start();
    }

    void RegisterInitializer() {
        initializerRegistration_ = context_.RegisterService<LibCurlInitializer>(initializer_);
    }
    void RegisterProxySelector() {
        proxyRegistration_ = context_.RegisterService<ProxySelector>(proxySelector_);
    }
    void RegisterLog() { logRegistration_ = context_.RegisterService<LogService>(log_); }
    void RegisterReferences() {
        RegisterInitializer();
        RegisterProxySelector();
        RegisterLog();
    }

    cppmicroservices::ServiceReference<HttpClient> ClientReference() {
        return context_.GetServiceReference<HttpClient>();
    }

    /// A GET of target through the client; the server answers with the target as the body.
    void ExpectRequestCompletes(const HttpClient& client, const std::string& target) {
        const auto response = client.makeRequest(foundation::httpclient_core::HttpRequest(
            foundation::httpclient_core::HttpMethod::GET, server_.url(target)));
        EXPECT_EQ(response.getStatusCode(), 200);
        EXPECT_EQ(response.getBodyAsString(), target);
    }

    testsupport::ScriptedHttpServer server_{
        [](const testsupport::ReceivedRequest& request, testsupport::Responder& out) {
            out.respond(200, "OK", {{"Content-Type", "text/plain"}}, request.target);
        }};
    std::shared_ptr<LibCurlInitializer> initializer_ = std::make_shared<
        foundation::httpclient_core::libcurlinitializer::GlobalLibCurlInitializer>();
    // Explicit empty settings: requests go direct whatever proxy the test's environment names.
    std::shared_ptr<ProxySelector> proxySelector_ =
        std::make_shared<foundation::httpproxy::EnvironmentProxySelector>(
            foundation::httpproxy::EnvironmentProxySelector::Settings{});
    std::shared_ptr<testsupport::RecordingLogService> log_ =
        std::make_shared<testsupport::RecordingLogService>();

    cppmicroservices::ServiceRegistration<LibCurlInitializer> initializerRegistration_;
    cppmicroservices::ServiceRegistration<ProxySelector> proxyRegistration_;
    cppmicroservices::ServiceRegistration<LogService> logRegistration_;
};

}  // namespace bundletest
