/*
 * Checks BundleHost from the outside: clients made by a host send real requests to a
 * ScriptedHttpServer, and the answers or the recorded traffic show whether the host was set up as
 * asked. One test uses two clients of one host, one hands a log service and a proxy selector over
 * in Settings and looks for the request in both, and the last two cover the bundle paths.
 */
#include "httpclient/host/BundleHost.hpp"

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <gtest/gtest.h>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using httpclient::host::BundleHost;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

void hello(const ReceivedRequest&, Responder& out) {
    out.respond(200, "OK", {}, "hello");
}

TEST(BundleHost, EachClientIsItsOwnAndWorksAlone) {
    ScriptedHttpServer server(&hello);
    BundleHost host;
    auto first = host.makeClient();
    auto second = host.makeClient();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->makeRequest(HttpRequest(HttpMethod::GET, server.url())).getBodyAsString(),
              "hello");
    // Dropping the first client before the second sends its request shows that the second needs
    // nothing the first owned.
    first.reset();
    EXPECT_EQ(second->makeRequest(HttpRequest(HttpMethod::GET, server.url())).getBodyAsString(),
              "hello");
}

TEST(BundleHost, ClientsUseTheRegisteredServices) {
    // The client reads the switch when it is made; no other thread reads the environment here.
    ASSERT_EQ(::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "", 1), 0);
    ScriptedHttpServer server(&hello);
    testsupport::ForwardProxy proxy;
    auto log = std::make_shared<testsupport::RecordingLogService>();
    BundleHost::Settings settings;
    settings.logService = log;
    settings.proxySelector = std::make_shared<foundation::httpproxy::FixedProxySelector>(
        foundation::httpproxy::Proxy(proxy.host(), proxy.port()));
    {
        // The inner scope ends client and host before the proxy's and the log's records are read.
        BundleHost host(settings);
        auto client = host.makeClient();
        const auto response = client->makeRequest(HttpRequest(HttpMethod::GET, server.url("/x")));
        EXPECT_EQ(response.getStatusCode(), 200);
    }
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    ASSERT_EQ(proxy.requestCount(), 1u);
    // A forward proxy receives the absolute URL as the request target, where a server asked
    // directly would get just the path.
    EXPECT_EQ(proxy.requests()[0].target, server.url("/x"));
    EXPECT_TRUE(log->contains("Making request GET " + server.url("/x")));
}

TEST(BundleHost, MissingBundleIsAClearError) {
    BundleHost::Settings settings;
    settings.bundlePath = "/nonexistent/libnothing.so";
    // Construction itself must throw, before a client is asked for.
    EXPECT_THROW(BundleHost{settings}, std::runtime_error);
}

TEST(BundleHost, DefaultPathsNameExistingLibraries) {
    EXPECT_TRUE(std::filesystem::exists(BundleHost::defaultBundlePath()));
    EXPECT_TRUE(std::filesystem::exists(BundleHost::defaultDsBundlePath()));
}

}  // namespace
