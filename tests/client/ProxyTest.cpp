// Proxy selection per request, against a real forward proxy on loopback.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using foundation::httpproxy::Credentials;
using foundation::httpproxy::FixedProxySelector;
using foundation::httpproxy::Proxy;
using foundation::httpproxy::ProxySelector;
using testsupport::ForwardProxy;
using testsupport::ScriptedHttpServer;

// Answers a fixed list, and counts how often it was asked.
class ListSelector : public ProxySelector {
public:
    explicit ListSelector(std::vector<Proxy> proxies) : proxies_(std::move(proxies)) {}
    // The interface makes this method const, which is why the two recording members are mutable.
    std::vector<Proxy> selectProxies(const std::string& url) const override {
        ++calls;
        lastUrl = url;
        return proxies_;
    }
    mutable std::atomic<int> calls{0};
    // Unlike the counter this is a plain string, so it may be read only when no request is
    // running. The test reads it after makeRequest has returned.
    mutable std::string lastUrl;

private:
    std::vector<Proxy> proxies_;
};

class ProxyTest : public ::testing::Test {
protected:
    // Only the selector varies between tests; a null one is allowed and means direct connections.
    std::shared_ptr<CurlHttpClient> client(std::shared_ptr<ProxySelector> selector) {
        return std::make_shared<CurlHttpClient>(nullptr, std::move(selector), nullptr);
    }
    int get(CurlHttpClient& c) {
        return c.makeRequest(HttpRequest(HttpMethod::GET, origin.url("/p"))).getStatusCode();
    }

    // GoogleTest builds a new fixture object for each test, so both servers start with a request
    // count of zero.
    ScriptedHttpServer origin;
    ForwardProxy proxy;
};

TEST_F(ProxyTest, DirectUnlessASelectorChoosesAProxy) {
    struct Case {
        const char* name;
        std::shared_ptr<ProxySelector> selector;
    };
    // In the last case a usable proxy stands behind NO_PROXY. It must stay untouched, so the first
    // entry decides and the later one is not a second choice to try here.
    const Case cases[] = {
        {"no selector", nullptr},
        {"no proxies", std::make_shared<ListSelector>(std::vector<Proxy>{})},
        {"NO_PROXY first", std::make_shared<ListSelector>(std::vector<Proxy>{
                               Proxy::NO_PROXY, Proxy(proxy.host(), proxy.port())})},
    };
    for (const Case& c : cases) {
        auto httpClient = client(c.selector);
        EXPECT_EQ(get(*httpClient), 200) << c.name;
    }
    EXPECT_EQ(proxy.requestCount(), 0u);
    // One request for each of the three cases, all of which went to the origin directly.
    EXPECT_EQ(origin.requestCount(), 3u);
}

TEST_F(ProxyTest, SelectorIsAskedWithTheRequestUrl) {
    auto selector =
        std::make_shared<ListSelector>(std::vector<Proxy>{Proxy(proxy.host(), proxy.port())});
    auto httpClient = client(selector);

    EXPECT_EQ(get(*httpClient), 200);
    // One request asks the selector once, with the full URL and not just the host.
    EXPECT_EQ(selector->calls.load(), 1);
    EXPECT_EQ(selector->lastUrl, origin.url("/p"));
    ASSERT_EQ(proxy.requestCount(), 1u);
    // A proxy receives the absolute URL as its target, whereas the origin gets only "/p", as the
    // last test of this file checks.
    EXPECT_EQ(proxy.requests()[0].target, origin.url("/p"));
    EXPECT_FALSE(proxy.requests()[0].proxyAuthorization.has_value());
}

// The selector alone decides: libcurl's own reading of no_proxy must not send a request direct
// that the selector routed through a proxy.
TEST_F(ProxyTest, TheEnvironmentsNoProxyDoesNotOverrideTheSelector) {
    for (const char* variable : {"no_proxy", "NO_PROXY"}) {
        // libcurl reads this list from the environment, and "*" exempts every host from proxying.
        // Both spellings are set so that neither can be missed.
        setenv(variable, "*", 1);
    }
    auto httpClient =
        client(std::make_shared<FixedProxySelector>(Proxy(proxy.host(), proxy.port())));
    // The status is kept and checked only after the variables are removed. The environment belongs
    // to the whole process, and a fatal assertion before the cleanup would leave them set for
    // later tests.
    const int status = get(*httpClient);
    for (const char* variable : {"no_proxy", "NO_PROXY"}) {
        unsetenv(variable);
    }
    EXPECT_EQ(status, 200);
    ASSERT_EQ(proxy.requestCount(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, origin.url("/p"));
}

TEST_F(ProxyTest, CredentialsReachTheProxy) {
    ForwardProxy guarded(ForwardProxy::Credentials{"alice", "s3cret"});
    auto httpClient = client(std::make_shared<FixedProxySelector>(
        Proxy(guarded.host(), guarded.port(), Credentials("alice", "s3cret"))));

    EXPECT_EQ(get(*httpClient), 200);
    const auto requests = guarded.requests();
    ASSERT_FALSE(requests.empty());
    // Looks at the last request rather than the first, so the test also holds if the proxy is
    // first asked without credentials and answers with a challenge.
    EXPECT_EQ(requests.back().user, "alice");
    EXPECT_EQ(requests.back().password, "s3cret");
    EXPECT_EQ(requests.back().status, 200);
}

TEST_F(ProxyTest, MissingCredentialsGetTheProxysRefusal) {
    ForwardProxy guarded(ForwardProxy::Credentials{"alice", "s3cret"});
    auto httpClient =
        client(std::make_shared<FixedProxySelector>(Proxy(guarded.host(), guarded.port())));
    // The proxy's own 407 comes back as an ordinary response and not as an exception, and the
    // origin sees nothing of the request.
    EXPECT_EQ(get(*httpClient), 407);
    EXPECT_EQ(origin.requestCount(), 0u);
}

TEST_F(ProxyTest, ClearingTheSelectorGoesDirectAgain) {
    auto httpClient =
        client(std::make_shared<FixedProxySelector>(Proxy(proxy.host(), proxy.port())));
    EXPECT_EQ(get(*httpClient), 200);
    // Changes the selector on a client that has already sent a request through the proxy, so
    // neither the old choice nor its open connection may be used again.
    httpClient->setProxySelector(nullptr);
    EXPECT_EQ(httpClient->getProxySelector(), nullptr);
    EXPECT_EQ(get(*httpClient), 200);

    EXPECT_EQ(proxy.requestCount(), 1u);
    // The origin has seen two requests, the first one passed on by the proxy, so the direct one is
    // the last.
    const auto direct = origin.requests().back();
    EXPECT_EQ(direct.target, "/p");
}

}  // namespace
