// Proxies that refuse or drop the client: for a plain HTTP request the proxy's 407 is the
// response, for a tunnel (HTTPS) the request fails (libcurl 7.88: "CONNECT tunnel failed,
// response 407", CURLE_RECV_ERROR); either way the handle stays clean.
#include "FaultSupport.hpp"

#include <testsupport/LibcurlBehaviour.hpp>

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TestPki.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace reliability {
namespace {

using foundation::httpproxy::Credentials;
using foundation::httpproxy::FixedProxySelector;
using foundation::httpproxy::Proxy;
using testsupport::ForwardProxy;
using testsupport::ScriptedHttpServer;
using testsupport::TestPki;

// Sends one request through a proxy that is given no login, a wrong login, or told to drop its
// connections, once for a plain HTTP origin and once for an HTTPS origin behind a tunnel. The
// outcome is compared as text, and the origins' counters show that nothing got past the proxy. The
// fault is then removed and the same client must complete a request over the same route.
enum class Fault { NoCredentials, WrongCredentials, AbruptClose };

// One row of the table. The outcome is "ok" or "curl " followed by the CURLcode number, the form
// outcomeOf is compared with; rows that fail carry status 0, which is not looked at.
struct ProxyFault {
    std::string name;
    Fault fault;
    bool tunnel;
    std::string outcome;
    int status;  // of the response, when the outcome is "ok"
};

void PrintTo(const ProxyFault& c, std::ostream* out) {
    *out << c.name;
}

class ProxyFaultTest : public ::testing::TestWithParam<ProxyFault> {
protected:
    // The HTTPS origin needs options that hold its certificate, so it is an optional filled here,
    // while the plain origin is built in its member initializer.
    ProxyFaultTest() {
        ScriptedHttpServer::Options tls;
        tls.tls = testsupport::TlsServerOptions{
            TestPki::shared().identity(testsupport::ServerCertificate::Valid)};
        httpsOrigin.emplace(tls, withOk([](auto&, auto&) {}));
    }

    // Without credentials the selector names the proxy with no login at all, which is a different
    // case from sending a wrong one.
    std::shared_ptr<FixedProxySelector> through(std::optional<Credentials> credentials) const {
        return std::make_shared<FixedProxySelector>(
            credentials ? Proxy(proxy.host(), proxy.port(), *credentials)
                        : Proxy(proxy.host(), proxy.port()));
    }

    ForwardProxy proxy{ForwardProxy::Credentials{"alice", "right"}};
    ScriptedHttpServer httpOrigin{withOk([](auto&, auto&) {})};
    std::optional<ScriptedHttpServer> httpsOrigin;
};

TEST_P(ProxyFaultTest, EndsClearlyAndLeavesTheHandleClean) {
    const ProxyFault& c = GetParam();
    // Begins with the login the proxy expects, so in the AbruptClose cases the dropped connection
    // is the only thing wrong.
    std::optional<Credentials> credentials = Credentials("alice", "right");
    if (c.fault == Fault::NoCredentials) {
        credentials.reset();
    } else if (c.fault == Fault::WrongCredentials) {
        credentials = Credentials("alice", "wrong");
    } else {
        proxy.setAbruptClose(true);
    }
    ClientConfiguration configuration = oneHandle();
    // The HTTPS origin's certificate comes from the test PKI. Without this CA file the closing
    // check of the tunnel cases would fail on verification, even with the proxy working again.
    configuration.setCertificateFileUtf8(TestPki::shared().caFile().string());
    curl::CurlHttpClient client(nullptr, through(credentials), nullptr, configuration);
    const std::string target = c.tunnel ? httpsOrigin->url("/via") : httpOrigin.url("/via");

    // Declared outside the lambda so that the status can be read after outcomeOf returns; it stays
    // a default response when the request throws.
    HttpResponse response;
    EXPECT_EQ(
        outcomeOf([&] { response = client.makeRequest(HttpRequest(HttpMethod::GET, target)); }),
        c.outcome);
    if (c.outcome == "ok") {
        EXPECT_EQ(response.getStatusCode(), c.status);
    }
    // At least one, not exactly one, leaves room for a repeated attempt. It proves that the
    // request did go to the proxy.
    EXPECT_GE(proxy.requestCount(), 1u);
    // With both origins untouched, a 407 can only have come from the proxy.
    EXPECT_EQ(httpOrigin.requestCount() + httpsOrigin->requestCount(), 0u);

    // Both repairs are made whatever the fault was, and the client is kept: a new one would say
    // nothing about the state the failure left in the handle.
    proxy.setAbruptClose(false);
    client.setProxySelector(through(Credentials("alice", "right")));
    expectCleanHandle(client, c.tunnel ? httpsOrigin->url("/ok") : httpOrigin.url("/ok"));
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, ProxyFaultTest,
    ::testing::Values(ProxyFault{"NoCredentials", Fault::NoCredentials, false, "ok", 407},
                      ProxyFault{"WrongCredentials", Fault::WrongCredentials, false, "ok", 407},
                      ProxyFault{"AbruptClose", Fault::AbruptClose, false,
                                 "curl " + std::to_string(CURLE_RECV_ERROR), 0},
                      ProxyFault{"TunnelNoCredentials", Fault::NoCredentials, true,
                                 "curl " + std::to_string(testsupport::refusedTunnelCode()), 0},
                      ProxyFault{"TunnelWrongCredentials", Fault::WrongCredentials, true,
                                 "curl " + std::to_string(testsupport::refusedTunnelCode()), 0},
                      ProxyFault{"TunnelAbruptClose", Fault::AbruptClose, true,
                                 "curl " + std::to_string(CURLE_RECV_ERROR), 0}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace reliability
