#include "testsupport/ForwardProxy.hpp"
#include "testsupport/LibcurlBehaviour.hpp"
#include "testsupport/ScriptedHttpServer.hpp"
#include "testsupport/TestPki.hpp"

#include "CurlRequest.hpp"

#include <gtest/gtest.h>

#include <future>

namespace testsupport {
namespace {

using smoke::CurlRequest;

// Puts the request line as the origin received it into the body, so a test can read from curl's
// result what the proxy forwarded.
ScriptedHttpServer::Handler echoTarget() {
    return [](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {{"Content-Type", "text/plain"}},
                    request.method + " " + request.target);
    };
}

TEST(ForwardProxy, ForwardsAbsoluteFormRequestsToTheOrigin) {
    ScriptedHttpServer origin(echoTarget());
    ForwardProxy proxy;
    CurlRequest curl;
    curl.set(CURLOPT_PROXY, proxy.url());

    const auto first = curl.perform(origin.url("/path?q=1"));
    const auto second = curl.perform(origin.url("/again"));

    ASSERT_EQ(first.code, CURLE_OK) << first.error;
    EXPECT_EQ(first.body, "GET /path?q=1");
    EXPECT_EQ(second.body, "GET /again");
    // Two transfers over one connection on each side: curl reuses its connection to the proxy, and
    // the proxy its connection to the origin.
    EXPECT_EQ(proxy.connectionCount(), 1u);
    EXPECT_EQ(origin.connectionCount(), 1u);
    const auto recorded = proxy.requests();
    ASSERT_EQ(recorded.size(), 2u);
    // The proxy receives the absolute URL, while the origin's echo above shows only the path and
    // query.
    EXPECT_EQ(recorded[0].target, origin.url("/path?q=1"));
    EXPECT_EQ(recorded[0].targetHost, "127.0.0.1");
    EXPECT_EQ(recorded[0].targetPort, origin.port());
    EXPECT_EQ(recorded[0].status, 200);
    // curl adds this header for the proxy alone, so it must not be passed on.
    EXPECT_FALSE(origin.requests().at(0).headers.has("Proxy-Connection"));
}

TEST(ForwardProxy, RefusesTargetsOffTheMachine) {
    ForwardProxy proxy;
    CurlRequest curl;
    curl.set(CURLOPT_PROXY, proxy.url());

    // The .invalid domain is reserved and has no real host, so the 403 has to come from the proxy
    // itself.
    const auto result = curl.perform("http://origin.example.invalid/");

    EXPECT_EQ(result.status, 403);
    EXPECT_EQ(proxy.requests().at(0).targetHost, "origin.example.invalid");
}

struct CredentialCase {
    const char* name;
    const char* userPassword;
    int (*expectedCode)();
    long expectedConnectStatus;
};

int ok() {
    return CURLE_OK;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const CredentialCase& c, std::ostream* out) {
    *out << c.name << " credentials";
}

class ForwardProxyTunnel : public testing::TestWithParam<CredentialCase> {};

TEST_P(ForwardProxyTunnel, ConnectNeedsTheRequiredCredentials) {
    ScriptedHttpServer::Options options;
    options.tls = TlsServerOptions{TestPki::shared().identity(ServerCertificate::Valid)};
    ScriptedHttpServer origin(options, echoTarget());
    ForwardProxy proxy(ForwardProxy::Credentials{"alice", "s3cret:x"});
    CurlRequest curl;
    curl.set(CURLOPT_PROXY, proxy.url())
        .set(CURLOPT_PROXYAUTH, CURLAUTH_ANY)
        .set(CURLOPT_CAINFO, TestPki::shared().caFile().string());
    if (GetParam().userPassword != nullptr) {
        curl.set(CURLOPT_PROXYUSERPWD, GetParam().userPassword);
    }

    const auto result = curl.perform(origin.url("/secure"));

    EXPECT_EQ(result.code, GetParam().expectedCode()) << result.error;
    EXPECT_EQ(result.proxyConnectStatus, GetParam().expectedConnectStatus);
    const auto recorded = proxy.requests();
    ASSERT_FALSE(recorded.empty());
    EXPECT_TRUE(recorded.back().isConnect);
    EXPECT_EQ(recorded.back().target, origin.authority());
    if (GetParam().expectedCode() == CURLE_OK) {
        EXPECT_EQ(result.body, "GET /secure");
        EXPECT_EQ(recorded.back().user, "alice");
        EXPECT_EQ(recorded.back().password, "s3cret:x");
        EXPECT_EQ(recorded.back().status, 200);
    } else {
        EXPECT_EQ(recorded.back().status, 407);
        EXPECT_EQ(origin.connectionCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, ForwardProxyTunnel,
    testing::Values(CredentialCase{"right", "alice:s3cret:x", ok, 200},
                    CredentialCase{"wrong", "alice:nope", testsupport::refusedTunnelCode, 407},
                    CredentialCase{"missing", nullptr, testsupport::refusedTunnelCode, 407}),
    [](const testing::TestParamInfo<CredentialCase>& test) { return test.param.name; });

TEST(ForwardProxy, AbruptCloseResetsTheConnectionWithoutAnswer) {
    ScriptedHttpServer origin(echoTarget());
    ForwardProxy proxy;
    proxy.setAbruptClose(true);
    CurlRequest curl;
    curl.set(CURLOPT_PROXY, proxy.url());

    const auto result = curl.perform(origin.url("/never"));

    // A reset can reach curl as an empty reply or as a failed read, so both codes count.
    EXPECT_TRUE(result.code == CURLE_GOT_NOTHING || result.code == CURLE_RECV_ERROR)
        << result.error;
    // The request is recorded although it gets no answer.
    EXPECT_EQ(proxy.requestCount(), 1u);
    EXPECT_EQ(origin.connectionCount(), 0u);
}

TEST(ForwardProxy, CloseAllConnectionsCutsARequestInFlight) {
    ScriptedHttpServer origin([](const ReceivedRequest&, Responder& out) { out.stall(); });
    ForwardProxy proxy;
    CurlRequest curl;
    curl.set(CURLOPT_PROXY, proxy.url());

    // perform() blocks, so it runs on another thread, and this one must leave curl alone until
    // get() returns.
    auto transfer =
        std::async(std::launch::async, [&] { return curl.perform(origin.url("/stall")); });
    // Once the origin has the request, the cut is sure to hit a transfer in flight and not one
    // still connecting.
    ASSERT_TRUE(origin.waitForRequests(1));
    proxy.closeAllConnections();

    EXPECT_EQ(transfer.get().code, CURLE_GOT_NOTHING);
    // The proxy must also drop its side towards the origin, or the stalled handler would keep that
    // connection open.
    EXPECT_TRUE(origin.waitForClosedConnections(1));
}

TEST(ForwardProxy, ReconnectsWhenTheOriginDroppedAKeptConnection) {
    ScriptedHttpServer origin([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.target);
        out.closeConnection();  // Without saying so: the proxy finds out on the next request.
    });
    ForwardProxy proxy;
    CurlRequest curl;
    curl.set(CURLOPT_PROXY, proxy.url());

    ASSERT_EQ(curl.perform(origin.url("/one")).body, "/one");
    // Without this wait the second request could race with the close and not meet a dead
    // connection.
    ASSERT_TRUE(origin.waitForClosedConnections(1));
    const auto second = curl.perform(origin.url("/two"));

    EXPECT_EQ(second.body, "/two");
    // curl stays on its one proxy connection and sees no failure; only the origin counts a second
    // connection.
    EXPECT_EQ(proxy.connectionCount(), 1u);
    EXPECT_EQ(origin.connectionCount(), 2u);
}

}  // namespace
}  // namespace testsupport
