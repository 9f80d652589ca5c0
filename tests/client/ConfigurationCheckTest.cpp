// Configurations libcurl would refuse, and pool sizes that cannot work, are refused where they
// are given (constructor, setClientConfiguration, a request's own), and the configuration in
// force stays.
#include "curl/client/CurlHttpClient.hpp"

#include "OneHandle.hpp"
#include "curl/async/IOExecutorPool.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>

#include <testsupport/ScriptedHttpServer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using clienttest::oneHandle;
using curl::CurlHttpClient;
using testing::HasSubstr;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Passes only if call throws std::invalid_argument with setting somewhere in its message, so a
// refusal for the wrong reason fails too. A normal return reaches ADD_FAILURE; an exception of
// another type is not caught here and ends the calling test as a failure.
template <class Call>
void expectRefused(Call call, const std::string& setting) {
    try {
        call();
        ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& refused) {
        EXPECT_THAT(refused.what(), HasSubstr(setting));
    }
}

// One way to break a configuration. spoil changes the configuration in place, setting is the text
// the refusal must contain, and name becomes the test's suffix, so it has to be unique and made of
// letters, digits or underscores.
struct BadSetting {
    const char* name;
    std::function<void(ClientConfiguration&)> spoil;
    const char* setting;
};

class RefusedConfiguration : public ::testing::TestWithParam<BadSetting> {
protected:
    // Works on a copy taken by value, so each call spoils a fresh configuration. Unless told
    // otherwise it starts from oneHandle(); the per-request test passes a default
    // ClientConfiguration instead.
    ClientConfiguration spoiled(ClientConfiguration configuration = oneHandle()) const {
        GetParam().spoil(configuration);
        return configuration;
    }
    std::string setting() const { return GetParam().setting; }
};

TEST_P(RefusedConfiguration, ByTheConstructor) {
    expectRefused([&] { CurlHttpClient client(spoiled()); }, setting());
}

TEST_P(RefusedConfiguration, BySetClientConfigurationWhichKeepsTheOneInForce) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        // The redirect makes the configuration in force visible: a client that follows it ends
        // with 200 and the body "end", while one that does not would return the 302.
        if (request.target == "/start") {
            out.respond(302, "Found", {{"Location", "/end"}});
        } else {
            out.respond(200, "OK", {}, "end");
        }
    });
    CurlHttpClient client(oneHandle());
    expectRefused([&] { client.setClientConfiguration(spoiled()); }, setting());

    // The constructor's configuration is still in force: redirects followed, nothing refused.
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/start")));
    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getBodyAsString(), "end");
}

// The refusal comes while one request holds the handle, and another request then joins the queue.
// Neither may notice: the held one finishes, the queued one is served after it, and the pool makes
// no second handle.
TEST_P(RefusedConfiguration, WhileEveryHandleIsLeasedAndARequestWaits) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedHttpServer server([released](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/held") {
            // The time limit matters when the ASSERT below leaves the test early. The future from
            // std::async then waits in its destructor for /held, and release is destroyed only
            // after that, so an unlimited wait here would hang the test.
            released.wait_for(std::chrono::seconds(30));
        }
        out.respond(200, "OK", {}, request.target);
    });
    CurlHttpClient client(oneHandle());
    auto held = std::async(std::launch::async, [&] {
        return client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/held")));
    });
    // Once the server has seen /held, its handle is known to be leased. Without this wait /w could
    // get the handle first, and the pending count below would depend on timing.
    ASSERT_TRUE(server.waitForRequests(1));

    expectRefused([&] { client.setClientConfiguration(spoiled()); }, setting());
    AsyncResponse waiting = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/w")));
    EXPECT_EQ(client.handlePool().pendingCount(), 1u);
    release.set_value();

    EXPECT_EQ(held.get().getBodyAsString(), "/held");
    // A bounded wait, so that a queued request that is never served fails the test instead of
    // blocking it in get().
    ASSERT_EQ(waiting.response.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiting.response.get().getBodyAsString(), "/w");
    EXPECT_EQ(client.handlePool().pendingCount(), 0u);
    // Still one handle: /w ran on the handle that /held gave back, and the refused configuration
    // did not cause another to be made.
    EXPECT_EQ(client.handlePool().createdCount(), 1u);
}

TEST_P(RefusedConfiguration, AsARequestsOwnBeforeAnythingIsSent) {
    ScriptedHttpServer server;
    CurlHttpClient client(oneHandle());
    // Builds a new request for each use, since makeRequest and makeAsyncRequest are both given it
    // as a temporary. The client's own configuration stays valid throughout; only the request's is
    // spoiled.
    auto spoiledRequest = [&] {
        HttpRequest request(HttpMethod::GET, server.url("/"));
        request.setClientConfiguration(spoiled(ClientConfiguration()));
        return request;
    };
    expectRefused([&] { client.makeRequest(spoiledRequest()); }, setting());
    // Refused on the caller's thread, like an invalid header: no request exists, no handler
    // runs.
    bool called = false;
    expectRefused(
        [&] {
            client.makeAsyncRequest(spoiledRequest(),
                                    CompletionHandler([&](HttpRequest, HttpResponse,
                                                          std::exception_ptr) { called = true; }));
        },
        setting());
    expectRefused([&] { client.makeAsyncRequest(spoiledRequest()); }, setting());
    EXPECT_FALSE(called);
    // Checked before the valid request below, which would raise the count. That last request then
    // shows that the client still works after three refusals.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);
}

// A method value outside the enumeration has no request line: it is refused like a spoiled
// configuration, on either road, instead of going out as whatever the handle did last.
TEST(ConfigurationCheck, AnUnknownMethodIsRefusedBeforeAnythingIsSent) {
    ScriptedHttpServer server;
    CurlHttpClient client(oneHandle());
    // The cast gives the enumeration a value without a name, so the number itself, "42", is what
    // the message is searched for.
    const auto unknown = [&] { return HttpRequest(static_cast<HttpMethod>(42), server.url("/")); };
    expectRefused([&] { client.makeRequest(unknown()); }, "42");
    bool called = false;
    expectRefused(
        [&] {
            client.makeAsyncRequest(
                unknown(), CompletionHandler([&](HttpRequest, HttpResponse, std::exception_ptr) {
                    called = true;
                }));
        },
        "42");
    EXPECT_FALSE(called);
    EXPECT_EQ(server.requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigurationCheck, RefusedConfiguration,
    ::testing::Values(
        BadSetting{"MaxRedirectsBelowUnlimited",
                   [](ClientConfiguration& c) { c.setMaxRedirects(-2); }, "maxRedirects"},
        BadSetting{"NoAuthMethod",
                   [](ClientConfiguration& c) { c.setAuthMethods(static_cast<AuthMethods>(0)); },
                   "authMethods"},
        BadSetting{"UnknownAuthMethodBits",
                   [](ClientConfiguration& c) {
                       c.setAuthMethods(AuthMethods::Basic | static_cast<AuthMethods>(1U << 7));
                   },
                   "authMethods"},
        BadSetting{
            "NoProxyAuthMethod",
            [](ClientConfiguration& c) { c.setProxyAuthMethods(static_cast<AuthMethods>(0)); },
            "proxyAuthMethods"},
        BadSetting{"NegativeExpectContinueTimeout",
                   [](ClientConfiguration& c) {
                       c.setExpectContinue(true).setExpectContinueTimeout(
                           std::chrono::milliseconds(-1));
                   },
                   "expectContinueTimeout"},
        BadSetting{
            "UnknownPostRedirectBits",
            [](ClientConfiguration& c) { c.setPostRedirects(static_cast<PostRedirects>(1U << 5)); },
            "postRedirects"},
        BadSetting{
            "NoRedirectScheme",
            [](ClientConfiguration& c) { c.setRedirectSchemes(static_cast<RedirectSchemes>(0)); },
            "redirectSchemes"},
        BadSetting{"UnknownRedirectSchemeBits",
                   [](ClientConfiguration& c) {
                       c.setRedirectSchemes(static_cast<RedirectSchemes>(1U << 4));
                   },
                   "redirectSchemes"},
        BadSetting{"NetrcUseOutOfRange",
                   [](ClientConfiguration& c) { c.setNetrcUse(static_cast<NetrcUse>(7)); },
                   "netrcUse"},
        BadSetting{"NetrcFileWithNul",
                   [](ClientConfiguration& c) {
                       c.setNetrcUse(NetrcUse::Required).setNetrcFile(std::u16string(u"a\0b", 3));
                   },
                   "netrcFile"},
        BadSetting{"NegativeMaxBodySize", [](ClientConfiguration& c) { c.setMaxBodySize(-1); },
                   "maxBodySize"},
        BadSetting{"NegativeIdleSpeed", [](ClientConfiguration& c) { c.setIdleSpeed(-1); },
                   "idleSpeed"},
        BadSetting{"NegativeIdleTimeout",
                   [](ClientConfiguration& c) { c.setIdleTimeout(std::chrono::seconds(-3)); },
                   "idleTimeout"},
        BadSetting{
            "NegativeConnectTimeout",
            [](ClientConfiguration& c) { c.setConnectTimeout(std::chrono::milliseconds(-1)); },
            "connectTimeout"},
        BadSetting{
            "NegativeTransferTimeout",
            [](ClientConfiguration& c) { c.setTransferTimeout(std::chrono::milliseconds(-5)); },
            "transferTimeout"},
        BadSetting{
            "CertificateFileWithNul",
            [](ClientConfiguration& c) { c.setCertificateFile(std::u16string(u"ca\0.pem", 7)); },
            "certificateFile"},
        BadSetting{"CertificateFileUnpairedSurrogate",
                   [](ClientConfiguration& c) {
                       c.setCertificateFile(std::u16string(1, char16_t(0xD800)) + u".pem");
                   },
                   "certificateFile"},
        BadSetting{"UnknownContentCoding",
                   [](ClientConfiguration& c) {
                       c.setContentEncodings({"gzip", "lzma"});
                   },
                   "contentEncodings"},
        BadSetting{"EmptyContentCodingList",
                   [](ClientConfiguration& c) { c.setContentEncodings({}); }, "contentEncodings"},
        BadSetting{
            "ContentDecodingOutOfRange",
            [](ClientConfiguration& c) { c.setContentDecoding(static_cast<ContentDecoding>(-1)); },
            "contentDecoding"},
        BadSetting{"ClientKeyWithoutCertificate",
                   [](ClientConfiguration& c) { c.setClientKeyFile(u"client.key.pem"); },
                   "clientKeyFile"},
        BadSetting{"ClientCertificateWithNul",
                   [](ClientConfiguration& c) {
                       c.setClientCertificateFile(std::u16string(u"c\0.pem", 6));
                   },
                   "clientCertificateFile"},
        BadSetting{"CertificateDirectoryUnpairedSurrogate",
                   [](ClientConfiguration& c) {
                       c.setCertificateDirectory(std::u16string(1, char16_t(0xDC00)));
                   },
                   "certificateDirectory"},
        BadSetting{
            "HttpVersionOutOfRange",
            [](ClientConfiguration& c) { c.setHttpVersion(static_cast<HttpVersionPreference>(5)); },
            "httpVersion"},
        BadSetting{
            "HandlerThreadOutOfRange",
            [](ClientConfiguration& c) { c.setHandlerThread(static_cast<HandlerThread>(2)); },
            "handlerThread"},
        BadSetting{
            "HandlerThreadNegative",
            [](ClientConfiguration& c) { c.setHandlerThread(static_cast<HandlerThread>(-1)); },
            "handlerThread"},
        BadSetting{"IpVersionOutOfRange",
                   [](ClientConfiguration& c) { c.setIpVersion(static_cast<IpVersion>(9)); },
                   "ipVersion"},
        BadSetting{"NegativeReceiveSpeed", [](ClientConfiguration& c) { c.setMaxReceiveSpeed(-1); },
                   "maxReceiveSpeed"},
        BadSetting{"NegativeSendSpeed", [](ClientConfiguration& c) { c.setMaxSendSpeed(-7); },
                   "maxSendSpeed"},
        BadSetting{
            "OverrideToAName",
            [](ClientConfiguration& c) { c.addHostAddressOverride("api.test", 443, "localhost"); },
            "hostAddressOverrides"},
        BadSetting{"CookieFileWithNul",
                   [](ClientConfiguration& c) { c.setCookieFile(std::u16string(u"jar\0.txt", 8)); },
                   "cookieFile"},
        // Only a cookie file has session cookies to leave out.
        BadSetting{
            "DiscardSessionCookiesWithoutAFile",
            [](ClientConfiguration& c) { c.setKeepCookies(true).setDiscardSessionCookies(true); },
            "discardSessionCookies"}),
    [](const auto& test) { return std::string(test.param.name); });

// A retry policy, in a block of its own.
INSTANTIATE_TEST_SUITE_P(
    RetryPolicy, RefusedConfiguration,
    ::testing::Values(
        BadSetting{
            "NoAttempt",
            [](ClientConfiguration& c) { c.setRetryPolicy(RetryPolicy().setMaxAttempts(0)); },
            "retryPolicy.maxAttempts"},
        BadSetting{"NegativeInitialDelay",
                   [](ClientConfiguration& c) {
                       c.setRetryPolicy(RetryPolicy().setMaxAttempts(2).setInitialDelay(
                           std::chrono::seconds(-1)));
                   },
                   "retryPolicy.initialDelay"},
        BadSetting{"NegativeMaxDelay",
                   [](ClientConfiguration& c) {
                       c.setRetryPolicy(RetryPolicy().setMaxDelay(std::chrono::milliseconds(-1)));
                   },
                   "retryPolicy.maxDelay"},
        BadSetting{"NegativeBudget",
                   [](ClientConfiguration& c) {
                       c.setRetryPolicy(RetryPolicy().setBudget(std::chrono::milliseconds(-1)));
                   },
                   "retryPolicy.budget"},
        BadSetting{"NegativeMaxRetryAfter",
                   [](ClientConfiguration& c) {
                       c.setRetryPolicy(
                           RetryPolicy().setMaxRetryAfter(std::chrono::milliseconds(-1)));
                   },
                   "retryPolicy.maxRetryAfter"},
        BadSetting{
            "ShrinkingBackOff",
            [](ClientConfiguration& c) { c.setRetryPolicy(RetryPolicy().setMultiplier(0.5)); },
            "retryPolicy.multiplier"},
        BadSetting{"BackOffNotANumber",
                   [](ClientConfiguration& c) {
                       c.setRetryPolicy(
                           RetryPolicy().setMultiplier(std::numeric_limits<double>::quiet_NaN()));
                   },
                   "retryPolicy.multiplier"},
        BadSetting{"JitterAboveOne",
                   [](ClientConfiguration& c) { c.setRetryPolicy(RetryPolicy().setJitter(1.5)); },
                   "retryPolicy.jitter"},
        BadSetting{"NegativeJitter",
                   [](ClientConfiguration& c) { c.setRetryPolicy(RetryPolicy().setJitter(-0.1)); },
                   "retryPolicy.jitter"}),
    [](const auto& test) { return std::string(test.param.name); });

// How connections are made and what they offer.
INSTANTIATE_TEST_SUITE_P(
    ConnectionSettings, RefusedConfiguration,
    ::testing::Values(
        BadSetting{"ConnectToFromAHostWithABlank",
                   [](ClientConfiguration& c) {
                       c.addConnectToRule({"a b", 80, "x", 81});
                   },
                   "connectToRules"},
        BadSetting{"ConnectToATargetWithAComma",
                   [](ClientConfiguration& c) {
                       c.addConnectToRule({"", 0, "x,y", 0});
                   },
                   "connectToRules"},
        BadSetting{"ConnectToAnAddressThatIsNone",
                   [](ClientConfiguration& c) {
                       c.addConnectToRule({"", 0, "fc00::zz", 0});
                   },
                   "connectToRules"},
        BadSetting{"UnixSocketPathTooLong",
                   [](ClientConfiguration& c) {
                       c.setUnixSocketPathUtf8("/tmp/" + std::string(103, 's'));
                   },
                   "unixSocketPath"},
        BadSetting{"UnixSocketPathWithNul",
                   [](ClientConfiguration& c) { c.setUnixSocketPath(std::u16string(u"/a\0b", 4)); },
                   "unixSocketPath"},
        BadSetting{"InterfaceWithABlank",
                   [](ClientConfiguration& c) { c.setNetworkInterface("eth 0"); },
                   "networkInterface"},
        BadSetting{"InterfaceNamingNothing",
                   [](ClientConfiguration& c) { c.setNetworkInterface("if!"); },
                   "networkInterface"},
        BadSetting{"NegativeKeepAlive",
                   [](ClientConfiguration& c) { c.setTcpKeepAlive(std::chrono::seconds(-1)); },
                   "tcpKeepAlive"},
        BadSetting{"KeepAliveAboveTheSystemsBound",
                   [](ClientConfiguration& c) { c.setTcpKeepAlive(std::chrono::seconds(32768)); },
                   "tcpKeepAlive"},
        BadSetting{"TlsMaxBelowTheMin",
                   [](ClientConfiguration& c) {
                       c.setTlsVersionMin(TlsVersion::Tls1_3).setTlsVersionMax(TlsVersion::Tls1_2);
                   },
                   "tlsVersionMax"},
        BadSetting{"TlsMinOutOfRange",
                   [](ClientConfiguration& c) { c.setTlsVersionMin(static_cast<TlsVersion>(4)); },
                   "tlsVersionMin"},
        BadSetting{"TlsMaxOutOfRange",
                   [](ClientConfiguration& c) { c.setTlsVersionMax(static_cast<TlsVersion>(-1)); },
                   "tlsVersionMax"},
        BadSetting{"PinThatIsNoDigest",
                   [](ClientConfiguration& c) { c.setPinnedPublicKeySha256({"abc="}); },
                   "pinnedPublicKeySha256"},
        // 44 characters, but the last one before the "=" has bits that 32 bytes never leave.
        BadSetting{"PinOfTheWrongLength",
                   [](ClientConfiguration& c) {
                       c.setPinnedPublicKeySha256({std::string(43, 'B') + "="});
                   },
                   "pinnedPublicKeySha256"},
        BadSetting{
            "PinnedKeyFileWithNul",
            [](ClientConfiguration& c) { c.setPinnedPublicKeyFile(std::u16string(u"k\0.pem", 6)); },
            "pinnedPublicKeyFile"},
        BadSetting{"ProxyCaFileWithNul",
                   [](ClientConfiguration& c) {
                       c.setProxyCertificateFile(std::u16string(u"c\0.pem", 6));
                   },
                   "proxyCertificateFile"},
        BadSetting{"AwsSigV4WithoutAProvider",
                   [](ClientConfiguration& c) { c.setAwsSigV4(":amz:eu:s3"); }, "awsSigV4"},
        BadSetting{"AwsSigV4WithTooManyParts",
                   [](ClientConfiguration& c) { c.setAwsSigV4("a:b:c:d:e"); }, "awsSigV4"},
        BadSetting{"AwsSigV4WithABlank",
                   [](ClientConfiguration& c) { c.setAwsSigV4("aws:amz:eu west"); }, "awsSigV4"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ConfigurationCheck, ConnectionSettingsAtTheirBoundsAreAccepted) {
    ScriptedHttpServer server;
    ClientConfiguration edge = oneHandle();
    edge.addConnectToRule({"", 0, "", 0})
        .addConnectToRule({"::1", 1, "127.0.0.1", 65535})
        .setUnixSocketPath(std::u16string())
        .setTcpKeepAlive(std::chrono::seconds(32767))
        .setTlsVersionMax(TlsVersion::Tls1_1)
        .setPinnedPublicKeySha256({"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="});
    CurlHttpClient client(edge);
    client.setClientConfiguration(edge);
    // The empty rule keeps host and port: plain HTTP needs no TLS version or pin.
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);
}

// The legal neighbours of refused rows: -1 redirects beside -2, and 0 beside the negative speeds
// and times. The same configuration passes through the constructor and setClientConfiguration
// before a request uses it.
TEST(ConfigurationCheck, BoundaryValuesAreAccepted) {
    ScriptedHttpServer server;
    ClientConfiguration edge = oneHandle();
    edge.setMaxRedirects(-1).setIdleSpeed(0).setIdleTimeout(std::chrono::milliseconds(0));
    edge.setTransferTimeout(std::chrono::milliseconds(0));
    CurlHttpClient client(edge);
    client.setClientConfiguration(edge);
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);
}

// One pair of pool sizes and the setting its refusal must name. The pool's maximum is the product
// of the two numbers, so each can be bad alone or only together with the other.
struct PoolSizes {
    const char* name;
    std::uint64_t maxThreads;
    std::uint64_t maxRequestsPerThread;
    const char* setting;
};

class RefusedPoolSizes : public ::testing::TestWithParam<PoolSizes> {};

TEST_P(RefusedPoolSizes, AtConstruction) {
    const PoolSizes& c = GetParam();
    ClientConfiguration configuration;
    // These setters run outside expectRefused, so they have to take the bad sizes without
    // throwing; the refusal must come from the constructor.
    configuration.setMaxThreads(c.maxThreads).setMaxRequestsPerThread(c.maxRequestsPerThread);
    expectRefused([&] { CurlHttpClient client(configuration); }, c.setting);
}

constexpr std::uint64_t TWO_TO32 = std::uint64_t{1} << 32;
constexpr auto LARGEST_LONG = static_cast<std::uint64_t>(std::numeric_limits<long>::max());

INSTANTIATE_TEST_SUITE_P(ConfigurationCheck, RefusedPoolSizes,
                         ::testing::Values(
                             // The product wraps to 0: every request would wait for ever.
                             PoolSizes{"ProductWraps", TWO_TO32, TWO_TO32, "maxThreads"},
                             PoolSizes{"AllOnes", ~std::uint64_t{0}, ~std::uint64_t{0},
                                       "maxThreads"},
                             // libcurl's connection limit is a long.
                             PoolSizes{"ProductJustAboveTheLargestLong", 2, (LARGEST_LONG + 1) / 2,
                                       "maxThreads * maxRequestsPerThread"},
                             PoolSizes{"RequestsJustAboveTheLargestLong", 1, LARGEST_LONG + 1,
                                       "maxThreads * maxRequestsPerThread"},
                             // Room for that many executors could never be made.
                             PoolSizes{"ThreadsJustAboveWhatAVectorHolds",
                                       curl::IOExecutorPool::maxExecutors() + 1, 1, "maxThreads"},
                             PoolSizes{"NoThreads", 0, 8, "maxThreads"},
                             PoolSizes{"NoRequestsPerThread", 4, 0, "maxRequestsPerThread"}),
                         [](const auto& test) { return std::string(test.param.name); });

struct LargePoolSizes {
    const char* name;
    std::uint64_t maxThreads;
    std::uint64_t maxRequestsPerThread;
    std::size_t executorsForTwoRequests;  // one after the other, to one origin
};

class LargestPoolSizes : public ::testing::TestWithParam<LargePoolSizes> {};

// Nothing is made or reserved per possible handle or executor, so the largest sizes cost
// what the requests made need (a reservation for all of them would fail, or stop a sanitizer
// build outright).
TEST_P(LargestPoolSizes, WorkForSynchronousAndAsynchronousRequests) {
    const LargePoolSizes& c = GetParam();
    ScriptedHttpServer server;
    ClientConfiguration largest;
    largest.setMaxThreads(c.maxThreads).setMaxRequestsPerThread(c.maxRequestsPerThread);
    auto client = std::make_unique<CurlHttpClient>(largest);
    EXPECT_EQ(client->handlePool().maxSize(), c.maxThreads * c.maxRequestsPerThread);
    EXPECT_EQ(client->getClientConfiguration().maxThreads(), c.maxThreads);
    for (int request = 0; request < 2; ++request) {
        AsyncResponse pending =
            client->makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        EXPECT_EQ(pending.response.get().getStatusCode(), 200);
    }
    EXPECT_EQ(client->ioExecutors().executorCount(), c.executorsForTwoRequests);
    EXPECT_EQ(client->makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);
    EXPECT_EQ(client->handlePool().createdCount(), 1u);
    client.reset();
}

// The old bounds are deprecated, not gone: a host that clamps to them still builds and is
// accepted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr std::uint64_t OLD_MAX_THREADS = ClientConfiguration::MAX_THREADS_LIMIT;
constexpr std::uint64_t OLD_MAX_REQUESTS_PER_THREAD =
    ClientConfiguration::MAX_REQUESTS_PER_THREAD_LIMIT;
#pragma GCC diagnostic pop

// 7 divides the largest long (2^63 - 1) exactly.
static_assert(LARGEST_LONG % 7 == 0);

INSTANTIATE_TEST_SUITE_P(
    ConfigurationCheck, LargestPoolSizes,
    ::testing::Values(LargePoolSizes{"MostThreads", curl::IOExecutorPool::maxExecutors(), 1, 1},
                      LargePoolSizes{"MostRequestsPerThread", 1, LARGEST_LONG, 1},
                      LargePoolSizes{"ProductIsTheLargestLong", 7, LARGEST_LONG / 7, 1},
                      // Once aborted the process in the destructor.
                      LargePoolSizes{"TwoTo40Threads", std::uint64_t{1} << 40, 1, 1},
                      LargePoolSizes{"TheOldBounds", OLD_MAX_THREADS, OLD_MAX_REQUESTS_PER_THREAD,
                                     1}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
