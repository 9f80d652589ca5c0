// How connections are made and what they offer, each setting seen on the wire on both roads
// (synchronous and asynchronous): connect-to rules, a Unix socket, the local interface, TCP
// keep-alive, the path as given, HTTP/1.0 and HTTP/2 with prior knowledge, TLS version bounds,
// public-key pinning, TLS proxies and their CAs, SOCKS proxies, HTTP/1.0 proxies, the PROXY
// protocol line, AWS signatures and the trace observer.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/NginxFixture.hpp>
#include <testsupport/Outcome.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/SocksProxy.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>
#include <testsupport/UnusedPort.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using foundation::httpproxy::FixedProxySelector;
using foundation::httpproxy::Proxy;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::ForwardProxy;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using testsupport::ServerCertificate;
using testsupport::SocksProxy;
using testsupport::TempDirectory;
using testsupport::TestPki;

enum class Road { Sync, Async };

std::string PrintToString(Road road) {
    return road == Road::Sync ? "Sync" : "Async";
}

std::u16string utf16(const std::string& path) {
    return fl::filesystem::detail::from_utf8(path);
}

// The test CA for servers (and nothing else).
ClientConfiguration trustingTheTestCa() {
    ClientConfiguration configuration;
    configuration.setCertificateFile(utf16(TestPki::shared().caFile().string()));
    return configuration;
}

ScriptedHttpServer::Options tlsServer(int minVersion = 0, int maxVersion = 0) {
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions{
        TestPki::shared().identity(ServerCertificate::Valid), minVersion, maxVersion};
    return options;
}

// Answers every request with its target, Host header and version.
void echoTarget(const ReceivedRequest& request, Responder& out) {
    out.respond(200, "OK", {},
                request.target + " " + request.headers.value("Host") + " " + request.version);
}

class ConnectionOptions : public ::testing::TestWithParam<Road> {
protected:
    // The response on this test's road.
    HttpResponse run(const HttpClient& client, HttpRequest request) const {
        if (GetParam() == Road::Sync) {
            return client.makeRequest(std::move(request));
        }
        AsyncResponse pending = client.makeAsyncRequest(std::move(request));
        if (pending.response.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            throw std::runtime_error("the asynchronous request did not complete");
        }
        return pending.response.get();
    }
    HttpResponse get(const ClientConfiguration& configuration, const std::string& url,
                     std::shared_ptr<foundation::httpproxy::ProxySelector> selector = nullptr) {
        CurlHttpClient client(nullptr, std::move(selector), nullptr, configuration);
        return run(client, HttpRequest(HttpMethod::GET, url));
    }
    // "ok", or how the GET failed ("curl 35", ...).
    std::string outcomeOfGet(
        const ClientConfiguration& configuration, const std::string& url,
        std::shared_ptr<foundation::httpproxy::ProxySelector> selector = nullptr) {
        return testsupport::outcomeOf([&] { get(configuration, url, std::move(selector)); });
    }
};

INSTANTIATE_TEST_SUITE_P(Roads, ConnectionOptions, ::testing::Values(Road::Sync, Road::Async),
                         [](const auto& test) { return PrintToString(test.param); });

// ---------------------------------------------------------------------------------------
// Where connections go

TEST_P(ConnectionOptions, ConnectToRulesSendAMadeUpNameToTheServer) {
    ScriptedHttpServer server(echoTarget);
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        ConnectToRule rule;
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"any host and port",
         {"", 0, "127.0.0.1", server.port()},
         "http://api.example/a",
         "/a api.example HTTP/1.1"},
        {"a host on any port",
         {"api.example", 0, "127.0.0.1", server.port()},
         "http://api.example:81/b",
         "/b api.example:81 HTTP/1.1"},
        // The request's own port stays where the rule names none.
        {"a port only",
         {"", server.port(), "127.0.0.1", 0},
         "http://api.example:" + port + "/c",
         "/c api.example:" + port + " HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfiguration configuration;
        // A rule for another host comes first and must not match.
        configuration.addConnectToRule({"other.example", 0, "127.0.0.1", 1});
        configuration.addConnectToRule(c.rule);
        EXPECT_EQ(get(configuration, c.url).getBodyAsString(), c.expected);
    }
}

TEST_P(ConnectionOptions, AConnectToTargetUsesTheOverrideOfItsName) {
    ScriptedHttpServer server(echoTarget);
    ClientConfiguration configuration;
    configuration.addConnectToRule({"api.example", 80, "backend.example", server.port()})
        .addHostAddressOverride("backend.example", server.port(), "127.0.0.1");
    EXPECT_EQ(get(configuration, "http://api.example/x").getBodyAsString(),
              "/x api.example HTTP/1.1");
}

TEST_P(ConnectionOptions, ARuleComesBeforeAnOverrideOfTheSameHost) {
    ScriptedHttpServer server(echoTarget);
    ScriptedHttpServer other(
        [](const ReceivedRequest&, Responder& out) { out.respond(200, "OK", {}, "override"); });
    ClientConfiguration configuration;
    configuration.addHostAddressOverride("api.example", other.port(), "127.0.0.1")
        .addConnectToRule({"", 0, "127.0.0.1", server.port()});
    const std::string url = "http://api.example:" + std::to_string(other.port()) + "/r";
    EXPECT_THAT(get(configuration, url).getBodyAsString(), StartsWith("/r api.example"));
}

TEST_P(ConnectionOptions, UnixSocketCarriesTheRequestsAndNoProxyIsUsed) {
    TempDirectory directory("unix-socket");
    const std::string path = (directory.path() / "api.sock").string();
    ScriptedHttpServer::Options options;
    options.unixSocketPath = path;
    ScriptedHttpServer server(options, echoTarget);
    ClientConfiguration configuration;
    configuration.setUnixSocketPathUtf8(path);
    // A proxy is reached over TCP, which the socket replaces.
    testsupport::UnusedPort refused;
    auto selector = std::make_shared<FixedProxySelector>(Proxy("127.0.0.1", refused.port()));
    EXPECT_EQ(get(configuration, "http://daemon.local/v1/info", selector).getBodyAsString(),
              "/v1/info daemon.local HTTP/1.1");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].peerAddress, "");

    configuration.setUnixSocketPathUtf8((directory.path() / "none.sock").string());
    EXPECT_EQ(outcomeOfGet(configuration, "http://daemon.local/"), "curl 7");
}

TEST_P(ConnectionOptions, NetworkInterfaceChoosesTheLocalAddress) {
    ScriptedHttpServer server(echoTarget);
    ClientConfiguration configuration;
    for (const char* local : {"127.0.0.2", "host!127.0.0.3"}) {
        configuration.setNetworkInterface(local);
        EXPECT_EQ(get(configuration, server.url("/")).getStatusCode(), 200) << local;
    }
    configuration.setNetworkInterface("if!lo");
    EXPECT_EQ(get(configuration, server.url("/")).getStatusCode(), 200);
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(server.requests()[0].peerAddress, "127.0.0.2");
    EXPECT_EQ(server.requests()[1].peerAddress, "127.0.0.3");
    EXPECT_EQ(server.requests()[2].peerAddress, "127.0.0.1");

    configuration.setNetworkInterface("if!no-such-if0");
    EXPECT_EQ(outcomeOfGet(configuration, server.url("/")), "curl 45");
}

// The client's socket to a server port: this process holds both ends of a loopback
// connection, and only the client's has that port as its peer.
std::optional<int> clientSocketTo(std::uint16_t port) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return std::nullopt;
    }
    std::optional<int> found;
    while (dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        struct stat status {};
        if (entry->d_name[0] == '.' || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            found = fd;
        }
    }
    ::closedir(folder);
    return found;
}

TEST_P(ConnectionOptions, TcpKeepAliveIsSetOnTheConnection) {
    struct Seen {
        int keepAlive = -1;
        int idle = -1;
        int interval = -1;
    };
    std::mutex mutex;
    Seen seen;
    ScriptedHttpServer server;
    server.setHandler([&](const ReceivedRequest&, Responder& out) {
        // While the request is open the client's socket exists.
        if (const auto fd = clientSocketTo(server.port())) {
            Seen now;
            socklen_t size = sizeof(int);
            ::getsockopt(*fd, SOL_SOCKET, SO_KEEPALIVE, &now.keepAlive, &size);
            ::getsockopt(*fd, IPPROTO_TCP, TCP_KEEPIDLE, &now.idle, &size);
            ::getsockopt(*fd, IPPROTO_TCP, TCP_KEEPINTVL, &now.interval, &size);
            std::lock_guard<std::mutex> lock(mutex);
            seen = now;
        }
        out.respond(200, "OK");
    });
    ClientConfiguration configuration;
    configuration.setTcpKeepAlive(std::chrono::seconds(17));
    ASSERT_EQ(get(configuration, server.url("/")).getStatusCode(), 200);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seen.keepAlive, 1);
        EXPECT_EQ(seen.idle, 17);
        EXPECT_EQ(seen.interval, 17);
    }
    ASSERT_EQ(get(ClientConfiguration(), server.url("/")).getStatusCode(), 200);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.keepAlive, 0);
}

TEST_P(ConnectionOptions, PathAsIsKeepsDotSegments) {
    ScriptedHttpServer server(echoTarget);
    ClientConfiguration configuration;
    EXPECT_THAT(get(configuration, server.url("/a/../b/./c")).getBodyAsString(),
                StartsWith("/b/c "));
    configuration.setPathAsIs(true);
    EXPECT_THAT(get(configuration, server.url("/a/../b/./c")).getBodyAsString(),
                StartsWith("/a/../b/./c "));
}

TEST_P(ConnectionOptions, HaproxyProtocolOpensTheConnectionWithTheClientsAddress) {
    ScriptedHttpServer::Options options;
    options.proxyProtocol = true;
    ScriptedHttpServer server(options, echoTarget);
    ClientConfiguration configuration;
    configuration.setHaproxyProtocol(true);
    EXPECT_EQ(get(configuration, server.url("/h")).getStatusCode(), 200);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_THAT(server.requests()[0].proxyProtocolLine,
                StartsWith("PROXY TCP4 127.0.0.1 127.0.0.1 "));
    EXPECT_THAT(server.requests()[0].proxyProtocolLine,
                testing::EndsWith(" " + std::to_string(server.port())));
}

// ---------------------------------------------------------------------------------------
// HTTP versions

TEST_P(ConnectionOptions, Http10SendsHttp10Requests) {
    ScriptedHttpServer server(echoTarget);
    ClientConfiguration configuration;
    configuration.setHttpVersion(HttpVersionPreference::Http1_0);
    HttpResponse response = get(configuration, server.url("/old"));
    EXPECT_EQ(response.getBodyAsString(),
              "/old 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.0");
}

TEST_P(ConnectionOptions, Http2PriorKnowledgeSpeaksHttp2OnAPlainPort) {
    if (!testsupport::NginxFixture::available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    testsupport::NginxFixture::Options options;
    options.https = false;
    options.extraPorts = 1;
    options.extraHttpConfig =
        "server { listen 127.0.0.1:@EXTRA_PORT_0@ http2; "
        "location / { return 200 \"$server_protocol $scheme\"; } }";
    testsupport::NginxFixture nginx(options);
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.extraPort(0)) + "/";
    ClientConfiguration configuration;
    configuration.setHttpVersion(HttpVersionPreference::Http2PriorKnowledge);
    HttpResponse response = get(configuration, url);
    EXPECT_EQ(response.getBodyAsString(), "HTTP/2.0 http");
    EXPECT_EQ(response.getTransactionReport().getHttpVersion(), HttpVersion::Http2);
    // Without it the client asks in HTTP/1.1, which that port does not take.
    configuration.setHttpVersion(HttpVersionPreference::Http1_1);
    EXPECT_NE(outcomeOfGet(configuration, url), "ok");
}

// ---------------------------------------------------------------------------------------
// TLS

TEST_P(ConnectionOptions, WithoutAlpnATlsConnectionSpeaksHttp11) {
    if (!testsupport::NginxFixture::available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    testsupport::NginxFixture nginx;
    ClientConfiguration configuration = trustingTheTestCa();
    configuration.setHttpVersion(HttpVersionPreference::Http2);
    EXPECT_EQ(get(configuration, nginx.httpsUrl("/protocol")).getBodyAsString(), "HTTP/2.0 https");
    configuration.setAlpn(false);
    HttpResponse response = get(configuration, nginx.httpsUrl("/protocol"));
    EXPECT_EQ(response.getBodyAsString(), "HTTP/1.1 https");
    EXPECT_EQ(response.getTransactionReport().getHttpVersion(), HttpVersion::Http1_1);
}

TEST_P(ConnectionOptions, TlsVersionBoundsDecideWhichServersAreReached) {
    ScriptedHttpServer tls12Only(tlsServer(TLS1_2_VERSION, TLS1_2_VERSION));
    ScriptedHttpServer tls13Only(tlsServer(TLS1_3_VERSION, TLS1_3_VERSION));
    struct Case {
        const char* name;
        TlsVersion min;
        TlsVersion max;
        const char* to12;
        const char* to13;
    };
    const Case cases[] = {
        {"defaults", TlsVersion::Default, TlsVersion::Default, "ok", "ok"},
        {"at least 1.3", TlsVersion::Tls1_3, TlsVersion::Default, "curl 35", "ok"},
        {"at most 1.2", TlsVersion::Default, TlsVersion::Tls1_2, "ok", "curl 35"},
        {"exactly 1.2", TlsVersion::Tls1_2, TlsVersion::Tls1_2, "ok", "curl 35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfiguration configuration = trustingTheTestCa();
        configuration.setTlsVersionMin(c.min).setTlsVersionMax(c.max);
        EXPECT_EQ(outcomeOfGet(configuration, tls12Only.url("/")), c.to12);
        EXPECT_EQ(outcomeOfGet(configuration, tls13Only.url("/")), c.to13);
    }
}

// The public key of a PEM private key, as PEM ("PUBLIC KEY") or DER, and its pin.
struct PublicKey {
    std::string pem;
    std::string der;
    std::string sha256;
};

PublicKey publicKeyOf(const std::string& privateKeyPem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    PublicKey out;
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    out.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(pem.get(), key.get());
    char* text = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &text);
    out.pem.assign(text, static_cast<std::size_t>(size));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(out.der.data()), out.der.size(), digest);
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    out.sha256 = reinterpret_cast<const char*>(encoded);
    return out;
}

TEST_P(ConnectionOptions, PinnedPublicKeyAdmitsOnlyThatKey) {
    ScriptedHttpServer server(tlsServer());
    TempDirectory files("pins");
    const PublicKey right =
        publicKeyOf(TestPki::shared().identity(ServerCertificate::Valid).privateKeyPem);
    const PublicKey wrong =
        publicKeyOf(TestPki::shared().identity(ServerCertificate::Expired).privateKeyPem);
    const std::string rightPem = files.write("right.pem", right.pem).string();
    const std::string rightDer = files.write("right.der", right.der).string();
    const std::string wrongPem = files.write("wrong.pem", wrong.pem).string();
    const std::string notAKey = files.write("not-a-key.pem", "hello\n").string();
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> digests;
        const char* outcome;
    };
    const Case cases[] = {
        {"its PEM file", rightPem, {}, "ok"},
        {"its DER file", rightDer, {}, "ok"},
        {"its digest among others", "", {wrong.sha256, right.sha256}, "ok"},
        {"another key's file", wrongPem, {}, "curl 90"},
        {"another key's digest", "", {wrong.sha256}, "curl 90"},
        {"another file, its digest", wrongPem, {right.sha256}, "ok"},
        {"a file of no key", notAKey, {}, "curl 90"},
        {"a missing file", (files.path() / "missing.pem").string(), {}, "curl 90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfiguration configuration = trustingTheTestCa();
        configuration.setPinnedPublicKeyFileUtf8(c.file).setPinnedPublicKeySha256(c.digests);
        EXPECT_EQ(outcomeOfGet(configuration, server.url("/")), c.outcome);
        // The pin holds also where the certificate is not checked.
        configuration.setInsecureSkipCertificateVerification(true).setCertificateFile(
            std::u16string());
        EXPECT_EQ(outcomeOfGet(configuration, server.url("/")), c.outcome);
    }
}

TEST_P(ConnectionOptions, APinningFileThatHoldsNoKeyIsNamedInTheFailure) {
    ScriptedHttpServer server(tlsServer());
    TempDirectory files("pins");
    ClientConfiguration configuration = trustingTheTestCa();
    configuration.setPinnedPublicKeyFileUtf8(files.write("key.pem", "no key\n").string());
    try {
        get(configuration, server.url("/"));
        ADD_FAILURE() << "not refused";
    } catch (const HttpRequestFailedException& failure) {
        // The asynchronous road's messages carry libcurl's code only.
        if (GetParam() == Road::Sync) {
            EXPECT_THAT(failure.what(), HasSubstr("key.pem\": holds no PEM or DER public key"));
        }
        EXPECT_THAT(failure.what(), HasSubstr("(CURLcode=90)"));
    }
}

// ---------------------------------------------------------------------------------------
// Proxies

ForwardProxy::Options tlsProxy() {
    ForwardProxy::Options options;
    options.tls =
        testsupport::TlsServerOptions{TestPki::shared().identity(ServerCertificate::Valid)};
    return options;
}

std::shared_ptr<FixedProxySelector> through(const std::string& host, std::uint16_t port) {
    return std::make_shared<FixedProxySelector>(Proxy(host, port));
}

TEST_P(ConnectionOptions, ATlsProxyIsVerifiedByItsOwnSettings) {
    ForwardProxy proxy(tlsProxy());
    ScriptedHttpServer origin(echoTarget);
    ScriptedHttpServer tlsOrigin(tlsServer(), echoTarget);
    const auto selector = through("https://127.0.0.1", proxy.port());
    const std::string testCa = TestPki::shared().caFile().string();
    struct Case {
        const char* name;
        std::function<void(ClientConfiguration&)> configure;
        const char* plain;
        const char* overTls;
    };
    const Case cases[] = {
        // The system store does not know the test CA: neither the proxy nor the server pass.
        {"the system store", [](ClientConfiguration&) {}, "curl 60", "curl 60"},
        {"the proxy's CA file",
         [&](ClientConfiguration& c) { c.setProxyCertificateFileUtf8(testCa); }, "ok", "curl 60"},
        // The server's CA file vouches for servers only.
        {"the server's CA file", [&](ClientConfiguration& c) { c.setCertificateFileUtf8(testCa); },
         "curl 60", "curl 60"},
        {"both CA files",
         [&](ClientConfiguration& c) {
             c.setCertificateFileUtf8(testCa).setProxyCertificateFileUtf8(testCa);
         },
         "ok", "ok"},
        {"the proxy unverified",
         [](ClientConfiguration& c) { c.setProxyInsecureSkipCertificateVerification(true); }, "ok",
         "curl 60"},
        // The server's verification off leaves the proxy's on.
        {"the server unverified",
         [](ClientConfiguration& c) { c.setInsecureSkipCertificateVerification(true); }, "curl 60",
         "curl 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfiguration configuration;
        c.configure(configuration);
        EXPECT_EQ(outcomeOfGet(configuration, origin.url("/p"), selector), c.plain);
        // Where the proxy passes, a server the settings do not vouch for fails its handshake
        // inside the tunnel, which libcurl 7.88 reports as a TLS error (35), not as one of
        // verification (60).
        const std::string overTls = outcomeOfGet(configuration, tlsOrigin.url("/t"), selector);
        if (std::string(c.overTls) == "ok" || std::string(c.plain) != "ok") {
            EXPECT_EQ(overTls, c.overTls);
        } else {
            EXPECT_THAT(overTls, testing::AnyOf("curl 35", "curl 60"));
        }
    }
    EXPECT_GT(proxy.requestCount(), 0u);
}

TEST_P(ConnectionOptions, SocksProxiesOfEachKindReachTheServer) {
    ScriptedHttpServer server(echoTarget);
    SocksProxy socks;
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* scheme;
        std::string url;
        int version;
        std::string target;  // as the proxy was asked for it
    };
    const Case cases[] = {
        {"socks4", server.url("/4"), 4, "127.0.0.1"},
        {"socks5", server.url("/5"), 5, "127.0.0.1"},
        // The proxy resolves the name: a made-up one reaches the server through it.
        {"socks4a", "http://made-up.example:" + port + "/4a", 4, "made-up.example"},
        {"socks5h", "http://made-up.example:" + port + "/5h", 5, "made-up.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        const std::size_t before = socks.requestCount();
        EXPECT_EQ(get(ClientConfiguration(), c.url,
                      through(std::string(c.scheme) + "://127.0.0.1", socks.port()))
                      .getStatusCode(),
                  200);
        ASSERT_EQ(socks.requestCount(), before + 1);
        const testsupport::SocksRequest seen = socks.requests().back();
        EXPECT_EQ(seen.version, c.version);
        EXPECT_EQ(seen.targetHost, c.target);
        EXPECT_EQ(seen.targetPort, server.port());
    }
}

// A tunnel is asked for in HTTP/1.0; what goes through it keeps its own version.
TEST_P(ConnectionOptions, ProxyHttp10TalksHttp10ToTheProxy) {
    ForwardProxy proxy;
    ScriptedHttpServer origin(tlsServer(), echoTarget);
    ClientConfiguration configuration = trustingTheTestCa();
    configuration.setProxyHttp10(true);
    EXPECT_EQ(
        get(configuration, origin.url("/p"), through("127.0.0.1", proxy.port())).getStatusCode(),
        200);
    configuration.setProxyHttp10(false);
    EXPECT_EQ(
        get(configuration, origin.url("/p"), through("127.0.0.1", proxy.port())).getStatusCode(),
        200);
    ASSERT_EQ(proxy.requestCount(), 2u);
    EXPECT_EQ(proxy.requests()[0].version, "HTTP/1.0");
    EXPECT_EQ(proxy.requests()[1].version, "HTTP/1.1");
}

// ---------------------------------------------------------------------------------------
// Signatures and the trace

TEST_P(ConnectionOptions, AwsSigV4SignsWithTheUrlsCredentials) {
    ScriptedHttpServer server;
    ClientConfiguration configuration;
    configuration.setAwsSigV4("aws:amz:eu-west-1:s3");
    const std::string url =
        "http://AKIDEXAMPLE:secret@127.0.0.1:" + std::to_string(server.port()) + "/bucket/key";
    EXPECT_EQ(get(configuration, url).getStatusCode(), 200);
    ASSERT_EQ(server.requestCount(), 1u);
    const testsupport::Headers headers = server.requests()[0].headers;
    // Newer libcurls also send the payload's hash to s3, and sign it; 7.88 does not.
    const std::string hashed =
        headers.has("X-Amz-Content-Sha256") ? "x-amz-content-sha256;" : std::string();
    EXPECT_THAT(headers.value("Authorization"),
                testing::MatchesRegex("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/[0-9]{8}/"
                                      "eu-west-1/s3/aws4_request, SignedHeaders=host;" +
                                      hashed + "x-amz-date, Signature=[0-9a-f]{64}"));
    EXPECT_THAT(headers.value("X-Amz-Date"), testing::MatchesRegex("[0-9]{8}T[0-9]{6}Z"));
}

struct TracePiece {
    TraceKind kind;
    std::string data;
};

TEST_P(ConnectionOptions, TraceObserverSeesRedactedHeadsAndTheBodies) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(200, "OK", {{"Set-Cookie", "session=s3cr3t"}}, "the body");
    });
    auto pieces = std::make_shared<std::vector<TracePiece>>();
    auto mutex = std::make_shared<std::mutex>();
    ClientConfiguration configuration;
    configuration.setTraceObserver([pieces, mutex](TraceKind kind, std::string_view data) {
        std::lock_guard<std::mutex> lock(*mutex);
        pieces->push_back({kind, std::string(data)});
    });
    CurlHttpClient client(configuration);
    HttpRequest request(HttpMethod::POST, server.url("/t"),
                        {{"Authorization", "Bearer t0ken"}, {"Content-Type", "text/plain"}});
    request.setRequestBody(std::string("sent body"));
    EXPECT_EQ(run(client, std::move(request)).getStatusCode(), 200);

    std::lock_guard<std::mutex> lock(*mutex);
    std::string headOut;
    std::string headIn;
    std::string dataOut;
    std::string dataIn;
    bool remark = false;
    for (const TracePiece& piece : *pieces) {
        switch (piece.kind) {
            case TraceKind::HeaderOut:
                headOut += piece.data;
                break;
            case TraceKind::HeaderIn:
                headIn += piece.data;
                break;
            case TraceKind::DataOut:
                dataOut += piece.data;
                break;
            case TraceKind::DataIn:
                dataIn += piece.data;
                break;
            case TraceKind::Text:
                // libcurl's remark of the connection attempt, worded alike in every version
                // (the one of the connection made is not).
                remark = remark || piece.data.find("Trying 127.0.0.1") != std::string::npos;
                break;
            default:
                break;
        }
    }
    EXPECT_THAT(headOut, StartsWith("POST /t HTTP/1.1\r\n"));
    EXPECT_THAT(headOut, HasSubstr("Authorization: [redacted]\r\n"));
    EXPECT_THAT(headOut, testing::EndsWith("\r\n\r\n"));
    EXPECT_THAT(headIn, HasSubstr("Set-Cookie: [redacted]\r\n"));
    EXPECT_EQ(headIn.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(headOut.find("t0ken"), std::string::npos);
    EXPECT_EQ(dataOut, "sent body");
    EXPECT_EQ(dataIn, "the body");
    EXPECT_TRUE(remark);
}

TEST_P(ConnectionOptions, AnObserverThatThrowsLeavesTheTransferAlone) {
    ScriptedHttpServer server(
        [](const ReceivedRequest&, Responder& out) { out.respond(200, "OK", {}, "still here"); });
    ClientConfiguration configuration;
    configuration.setTraceObserver(
        [](TraceKind, std::string_view) { throw std::runtime_error("observer failed"); });
    EXPECT_EQ(get(configuration, server.url("/")).getBodyAsString(), "still here");
    // A request's own configuration without one traces nothing more on that client.
    CurlHttpClient client(configuration);
    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setClientConfiguration(ClientConfiguration());
    EXPECT_EQ(run(client, std::move(request)).getBodyAsString(), "still here");
}

}  // namespace
