// What every handle of a client carries: the User-Agent, the protocol limits, TLS
// verification against the trust store or a configured file, and clean state between requests.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/common/CurlErrors.hpp"
#include "curl/transfer/HandleDefaults.hpp"

#include <fl/filesystem/detail/PathConversion.hpp>
#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using curl::CurlRuntimeException;
using testing::HasSubstr;
using testing::Not;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using testsupport::ServerCertificate;
using testsupport::TestPki;

// Points the system trust store (as OpenSSL finds it) at one CA file for clients made while
// it lives.
class SystemTrust {
public:
    explicit SystemTrust(const std::filesystem::path& caFile) : emptyDir_("empty-certs") {
        ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
        ::setenv("SSL_CERT_DIR", emptyDir_.path().c_str(), 1);
    }
    ~SystemTrust() {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }

private:
    testsupport::TempDirectory emptyDir_;
};

int curlCodeOfRequest(const HttpClient& client, HttpRequest request) {
    try {
        client.makeRequest(std::move(request));
        return 0;
    } catch (const CurlRuntimeException& e) {
        return curl::curlCodeOf(e).value_or(-1);
    }
}

ScriptedHttpServer::Options tls(ServerCertificate kind) {
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions{TestPki::shared().identity(kind)};
    return options;
}

std::u16string utf16(const std::filesystem::path& path) {
    return fl::filesystem::detail::from_utf8(path.string());
}

TEST(HandleDefaults, SendsTheUserAgentAndNoCredentials) {
    ScriptedHttpServer server;
    CurlHttpClient client{ClientConfiguration()};
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));

    const std::string expected = std::string("Quillmark HTTP Client (") + HTTPCLIENT_PLATFORM_TAG +
                                 ") libcurl/" + curl_version_info(CURLVERSION_NOW)->version;
    EXPECT_EQ(server.requests().at(0).headers.value("User-Agent"), expected);
    EXPECT_FALSE(server.requests().at(0).headers.has("Authorization"));
    EXPECT_EQ(curl::HandleDefaults::userAgent(), expected);
}

TEST(HandleDefaults, OnlyHttpAndHttpsAlsoForRedirects) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(302, "Found",
                    {{"Location",
                      request.target == "/ftp" ? "ftp://127.0.0.1/x" : "file:///etc/hostname"}});
    });
    CurlHttpClient client{ClientConfiguration()};

    EXPECT_EQ(curlCodeOfRequest(client, HttpRequest(HttpMethod::GET, server.url("/ftp"))),
              CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curlCodeOfRequest(client, HttpRequest(HttpMethod::GET, server.url("/file"))),
              CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curlCodeOfRequest(client, HttpRequest(HttpMethod::GET, "file:///etc/hostname")),
              CURLE_UNSUPPORTED_PROTOCOL);
}

TEST(HandleDefaults, RefusesAServerThatOffersOnlyTls10) {
    SystemTrust trust(TestPki::shared().caFile());
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions::tls10Only(
        TestPki::shared().identity(ServerCertificate::Valid));
    ScriptedHttpServer server(options);
    CurlHttpClient client{ClientConfiguration()};

    EXPECT_EQ(curlCodeOfRequest(client, HttpRequest(HttpMethod::GET, server.url("/"))),
              CURLE_SSL_CONNECT_ERROR);
    EXPECT_EQ(server.requestCount(), 0u);
}

struct TrustCase {
    const char* name;
    ServerCertificate server;
    // RequestWithoutCas: the client names a CA file, the request a configuration naming none.
    enum { SystemStore, ConfiguredFile, RequestFile, RequestWithoutCas } where;
    bool trustTestCa;  // whether the CA that decides is the test CA (else the unrelated one)
    int expected;
};

class TrustDecision : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustDecision, ServersAreVerifiedAgainstTheStoreOrTheConfiguredFileAlone) {
    const TrustCase& c = GetParam();
    const TestPki& pki = TestPki::shared();
    const auto& decidingCa = c.trustTestCa ? pki.caFile() : pki.unrelatedCaFile();
    const auto& otherCa = c.trustTestCa ? pki.unrelatedCaFile() : pki.caFile();
    // The system store always holds the CA that must not decide when a file is configured.
    const bool storeDecides =
        c.where == TrustCase::SystemStore || c.where == TrustCase::RequestWithoutCas;
    SystemTrust trust(storeDecides ? decidingCa : otherCa);
    ScriptedHttpServer server(tls(c.server));

    ClientConfiguration configuration;
    if (c.where == TrustCase::ConfiguredFile) {
        configuration.setCertificateFile(utf16(decidingCa));
    }
    if (c.where == TrustCase::RequestWithoutCas) {
        configuration.setCertificateFile(utf16(otherCa));
    }
    CurlHttpClient client{configuration};
    HttpRequest request(HttpMethod::GET, server.url("/"));
    if (c.where == TrustCase::RequestFile) {
        request.setClientConfiguration(ClientConfiguration().setCertificateFile(utf16(decidingCa)));
    }
    if (c.where == TrustCase::RequestWithoutCas) {
        request.setClientConfiguration(ClientConfiguration());
    }
    EXPECT_EQ(curlCodeOfRequest(client, std::move(request)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    HandleDefaults, TrustDecision,
    ::testing::Values(
        TrustCase{"StoreTrustsValid", ServerCertificate::Valid, TrustCase::SystemStore, true, 0},
        TrustCase{"StoreRefusesSelfSigned", ServerCertificate::SelfSigned, TrustCase::SystemStore,
                  true, CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"StoreRefusesExpired", ServerCertificate::Expired, TrustCase::SystemStore, true,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"StoreRefusesWrongHost", ServerCertificate::WrongHost, TrustCase::SystemStore,
                  true, CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"StoreRefusesUnknownCa", ServerCertificate::Valid, TrustCase::SystemStore, false,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"FileTrustsValid", ServerCertificate::Valid, TrustCase::ConfiguredFile, true, 0},
        TrustCase{"FileAloneDecides", ServerCertificate::Valid, TrustCase::ConfiguredFile, false,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"RequestFileTrustsValid", ServerCertificate::Valid, TrustCase::RequestFile, true,
                  0},
        TrustCase{"RequestFileAloneDecides", ServerCertificate::Valid, TrustCase::RequestFile,
                  false, CURLE_PEER_FAILED_VERIFICATION},
        // A request's configuration replaces the client's: without CAs of its own the system
        // store decides again, though the client's own file had set it aside.
        TrustCase{"RequestWithoutCasTrustsTheStore", ServerCertificate::Valid,
                  TrustCase::RequestWithoutCas, true, 0},
        TrustCase{"RequestWithoutCasStoreRefusesUnknownCa", ServerCertificate::Valid,
                  TrustCase::RequestWithoutCas, false, CURLE_PEER_FAILED_VERIFICATION}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HandleDefaults, ATrustStoreThatCannotBeAttachedFailsVerification) {
    const curl::HandleDefaults defaults{ClientConfiguration{}, curl::Logger{}};
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    SSL_CTX_set_cert_store(context, nullptr);  // a context that refuses every certificate

    EXPECT_EQ(curl::HandleDefaults::onSslContext(
                  nullptr, context,
                  const_cast<foundation::certificates::TrustStore*>(&defaults.trustStore())),
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(curl::HandleDefaults::onSslContext(
                  nullptr, nullptr,
                  const_cast<foundation::certificates::TrustStore*>(&defaults.trustStore())),
              CURLE_PEER_FAILED_VERIFICATION);
    SSL_CTX_free(context);
}

TEST(HandleDefaults, SequentialRequestsReuseOneConnectionPerClient) {
    ScriptedHttpServer server;
    CurlHttpClient first{ClientConfiguration()};
    CurlHttpClient second{ClientConfiguration()};
    for (int i = 0; i < 5; ++i) {
        first.makeRequest(HttpRequest(HttpMethod::GET, server.url("/first")));
    }
    EXPECT_EQ(server.connectionCount(), 1u);
    second.makeRequest(HttpRequest(HttpMethod::GET, server.url("/second")));
    EXPECT_EQ(server.connectionCount(), 2u);
}

TEST(HandleDefaults, NothingOfOneRequestReachesTheNext) {
    testsupport::ForwardProxy proxy;
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, "body of " + request.method);
    });
    ClientConfiguration oneHandle;
    oneHandle.setMaxThreads(1).setMaxRequestsPerThread(1);
    CurlHttpClient client{oneHandle};

    HttpRequest head(HttpMethod::HEAD, server.url("/"));
    EXPECT_EQ(client.makeRequest(std::move(head)).getBodyAsString(), "");
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getBodyAsString(),
              "body of GET");

    HttpRequest post(HttpMethod::POST, server.url("/"), {{"X-Once", "1"}});
    post.setRequestBody(std::string("data"));
    client.makeRequest(std::move(post));
    client.setProxySelector(
        std::make_shared<foundation::httpproxy::FixedProxySelector>(foundation::httpproxy::Proxy(
            proxy.host(), proxy.port(), foundation::httpproxy::Credentials("u", "p"))));
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/via-proxy")));
    client.setProxySelector(nullptr);
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/direct")));

    const auto requests = server.requests();
    const ReceivedRequest& last = requests.back();
    EXPECT_EQ(last.target, "/direct");
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.body, "");
    EXPECT_FALSE(last.headers.has("X-Once"));
    EXPECT_FALSE(last.headers.has("Content-Length"));
    EXPECT_FALSE(last.headers.has("Proxy-Authorization"));
    EXPECT_EQ(proxy.requestCount(), 1u);
    EXPECT_EQ(client.handlePool().createdCount(), 1u);
}

// The options a handle's return leaves to its clean state (authentication methods, user and
// proxy credentials, proxy port, progress calls, body suppression) set by one request and not
// the next: none of them may show in the next request.
TEST(HandleDefaults, CredentialsProxyAndProgressOfOneRequestDoNotReachTheNext) {
    testsupport::ForwardProxy proxy;
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        // Any method is allowed with a URL's user: libcurl sends credentials once challenged.
        if (request.target == "/with-user" && !request.headers.has("Authorization")) {
            out.respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"t\""}}, "");
            return;
        }
        out.respond(200, "OK", {}, "body of " + request.target);
    });
    ClientConfiguration oneHandle;
    oneHandle.setMaxThreads(1).setMaxRequestsPerThread(1);
    CurlHttpClient client{oneHandle};

    // A plain GET's handle comes back without a reset: its header list must not.
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/first"), {{"X-Once", "1"}}));
    std::string withUser = server.url("/with-user");
    withUser.insert(withUser.find("://") + 3, "name:secret@");
    client.makeRequest(HttpRequest(HttpMethod::GET, withUser));
    int progressCalls = 0;
    HttpRequest watched(HttpMethod::GET, server.url("/watched"));
    watched.setProgressCallback([&](const TransferProgress&) {
        ++progressCalls;
        return ProgressAction::Continue;
    });
    client.makeRequest(std::move(watched));
    ASSERT_GT(progressCalls, 0);
    const int callsOfWatched = progressCalls;
    EXPECT_EQ(
        client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/plain"))).getBodyAsString(),
        "body of /plain");
    EXPECT_EQ(progressCalls, callsOfWatched) << "the callback of an earlier request was called";

    client.setProxySelector(
        std::make_shared<foundation::httpproxy::FixedProxySelector>(foundation::httpproxy::Proxy(
            proxy.host(), proxy.port(), foundation::httpproxy::Credentials("u", "p"))));
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/proxy-with-credentials")));
    client.setProxySelector(std::make_shared<foundation::httpproxy::FixedProxySelector>(
        foundation::httpproxy::Proxy(proxy.host(), proxy.port())));
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/proxy-without")));
    client.setProxySelector(nullptr);
    client.makeRequest(HttpRequest(HttpMethod::HEAD, server.url("/head")));
    EXPECT_EQ(
        client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/direct"))).getBodyAsString(),
        "body of /direct");

    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_TRUE(requests[0].headers.has("X-Once"));
    EXPECT_TRUE(requests[2].headers.has("Authorization")) << "the URL's user was used";
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_FALSE(requests[i].headers.has("X-Once")) << requests[i].target;
        if (i != 2) {
            EXPECT_FALSE(requests[i].headers.has("Authorization")) << requests[i].target;
        }
    }
    const auto proxied = proxy.requests();
    ASSERT_EQ(proxied.size(), 2u);
    EXPECT_FALSE(proxied[1].headers.has("Proxy-Authorization"));
    EXPECT_FALSE(proxied[1].headers.has("Authorization"));
    EXPECT_EQ(requests.back().target, "/direct");
    EXPECT_EQ(client.handlePool().createdCount(), 1u);
}

class VerboseClient : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "", 1); }
    void TearDown() override { ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE"); }
    std::shared_ptr<testsupport::RecordingLogService> log =
        std::make_shared<testsupport::RecordingLogService>();
};

TEST_F(VerboseClient, TracesEveryTransferWithoutItsSecrets) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(200, "OK", {{"Set-Cookie", "session=topsecret"}}, std::string(512, 'z'));
    });
    ClientConfiguration oneHandle;
    oneHandle.setMaxThreads(1).setMaxRequestsPerThread(1);
    CurlHttpClient client(nullptr, nullptr, log, oneHandle);

    const std::string url = "http://bob:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/t";
    for (int i = 0; i < 2; ++i) {
        HttpRequest request(HttpMethod::GET, url,
                            {{"Authorization", "Bearer abc123"}, {"Cookie", "c=v"}});
        client.makeRequest(std::move(request));
    }

    EXPECT_EQ(log->count("Http Client -- Making request GET http://bob:***@127.0.0.1:"), 2u);
    EXPECT_EQ(log->count("Http Client => Header: GET /t HTTP/1.1"), 2u);
    EXPECT_EQ(log->count("Http Client <= Header: HTTP/1.1 200 OK"), 2u);
    EXPECT_EQ(log->count("Http Client <= Body: [512 bytes]"), 2u);
    EXPECT_EQ(log->count("Authorization: [redacted]"), 2u);
    EXPECT_EQ(log->count("Set-Cookie: [redacted]"), 2u);
    for (const std::string& message : log->messages()) {
        EXPECT_THAT(message, Not(HasSubstr("abc123")));
        EXPECT_THAT(message, Not(HasSubstr("hunter2")));
        EXPECT_THAT(message, Not(HasSubstr("topsecret")));
        EXPECT_THAT(message, Not(HasSubstr("c=v")));
    }
}

TEST(HandleDefaults, WithoutTheVerboseSwitchNothingIsLogged) {
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    auto log = std::make_shared<testsupport::RecordingLogService>();
    ScriptedHttpServer server;
    CurlHttpClient client(nullptr, nullptr, log);
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_TRUE(log->messages().empty());
}

TEST(HandleDefaults, ServicelessClientIgnoresTheVerboseSwitch) {
    ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "1", 1);
    ScriptedHttpServer server;
    CurlHttpClient client{ClientConfiguration()};
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
}

}  // namespace
