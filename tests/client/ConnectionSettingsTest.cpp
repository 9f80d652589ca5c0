// The connection settings of a configuration, each seen on the wire: content decoding, the
// HTTP and IP versions, speed limits, host-address overrides, and the TLS ones (client
// certificates, a CA directory, verification off).
#include "curl/client/CurlHttpClient.hpp"
#include "curl/transfer/ConfigurationCheck.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/CertificateAuthority.hpp>
#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/NginxFixture.hpp>
#include <testsupport/NginxSuite.hpp>
#include <testsupport/Outcome.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using namespace std::chrono_literals;
using curl::CurlHttpClient;
using testsupport::NginxFixture;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using testsupport::ServerCertificate;
using testsupport::TempDirectory;
using testsupport::TestPki;

// setCertificateFile takes UTF-16 while the test paths are narrow strings; the setters ending in
// Utf8 do without this step.
std::u16string utf16(const std::string& path) {
    return fl::filesystem::detail::from_utf8(path);
}

// The starting point for TLS tests that expect success, since the test CA is not in the system
// store. A failure on top of it then points to the setting under test and not to an unknown
// issuer.
ClientConfiguration trustingTheTestCa() {
    ClientConfiguration configuration;
    configuration.setCertificateFile(utf16(TestPki::shared().caFile().string()));
    return configuration;
}

// The status of a GET of url by a client made with configuration; -1 where the request fails.
int statusOfGet(const ClientConfiguration& configuration, const std::string& url) {
    // Each call makes a client of its own, so nothing carries over from an earlier call. The
    // constructor stands outside the try: a refused configuration throws std::invalid_argument out
    // of this function and is not mistaken for a failed request, which gives -1.
    CurlHttpClient client(configuration);
    try {
        return client.makeRequest(HttpRequest(HttpMethod::GET, url)).getStatusCode();
    } catch (const HttpRequestFailedException&) {
        return -1;
    }
}

// The certificate comes from the shared test PKI, so a server started with Valid is one that
// trustingTheTestCa() accepts.
ScriptedHttpServer::Options tlsWith(ServerCertificate kind) {
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions{TestPki::shared().identity(kind)};
    return options;
}

// Asks the list the client's own code reports for the libcurl in use, so tests can leave out
// codings that this build lacks.
bool supports(const std::string& coding) {
    const std::vector<std::string> codings = curl::supportedContentEncodings();
    return std::find(codings.begin(), codings.end(), coding) != codings.end();
}

// The smallest valid streams of the two codings, built by hand (stored, not compressed), so
// that no encoder is needed: a zstd frame with one raw block, and a brotli stream with one
// uncompressed meta-block.
std::string zstdStored(const std::string& data) {
    // The magic number that opens every zstd frame, in little-endian byte order.
    std::string frame = "\x28\xb5\x2f\xfd";
    frame += '\x20';  // single segment, no checksum, one byte of content size
    // The size field is one byte, so data may have at most 255 bytes.
    frame += static_cast<char>(data.size());
    // Three bytes, little-endian: bit 0 marks the last block, bits 1 and 2 are 0 for a raw block,
    // and the size starts at bit 3. For the 38 bytes used below that is 1 + 38 * 8 = 305, or
    // 0x131, written as 31 01 00.
    const unsigned header = 1u | (static_cast<unsigned>(data.size()) << 3);  // last, raw
    frame += static_cast<char>(header & 0xff);
    frame += static_cast<char>((header >> 8) & 0xff);
    frame += static_cast<char>((header >> 16) & 0xff);
    return frame + data;
}

// Takes 1 to 65536 bytes: the length is stored less one in 16 bits, so empty data has no form
// here. For 38 bytes the header is 37 * 16 = 0x250 plus the uncompressed flag in bit 20, so
// 0x100250, written as 50 02 10. The three bits above the flag are padding, which lets the data
// start on a byte boundary.
std::string brotliStored(const std::string& data) {
    // WBITS 16 (bit 0 clear), not last, four length nibbles, MLEN-1, uncompressed.
    const unsigned header = ((static_cast<unsigned>(data.size()) - 1) << 4) | (1u << 20);
    std::string stream;
    stream += static_cast<char>(header & 0xff);
    stream += static_cast<char>((header >> 8) & 0xff);
    stream += static_cast<char>((header >> 16) & 0xff);
    stream += data;
    stream += '\x03';  // last and empty
    return stream;
}

// ---------------------------------------------------------------------------------------
// Content decoding

struct CodingCase {
    std::string name;
    // Applied to a default configuration, so a case that does nothing tests the defaults.
    std::function<void(ClientConfiguration&)> configure;
    // What Accept-Encoding the server saw; "-" for none.
    std::function<std::string()> expectedAcceptEncoding;
};

class ContentDecodingHeader : public ::testing::TestWithParam<CodingCase> {};

// Compares the header text exactly, order and separators included, because a configured list must
// be sent as it was given.
TEST_P(ContentDecodingHeader, AsksForTheConfiguredCodings) {
    ScriptedHttpServer server;
    ClientConfiguration configuration;
    GetParam().configure(configuration);
    CurlHttpClient client(configuration);
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    ASSERT_TRUE(server.waitForRequests(1));
    const testsupport::Headers headers = server.requests()[0].headers;
    // The "-" keeps a missing header apart from one that is present but empty.
    const std::string seen =
        headers.has("Accept-Encoding") ? headers.value("Accept-Encoding") : "-";
    EXPECT_EQ(seen, GetParam().expectedAcceptEncoding());
}

// libcurl writes its own list for "all" in an order of its own.
std::string sortedList(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream in(list);
    // Skipping white space before each name makes "a,b" and "a, b" equal, so only the names count.
    // For example "gzip, br" splits into gzip and br, is sorted, and comes back as "br, gzip".
    for (std::string name; std::getline(in >> std::ws, name, ',');) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string sorted;
    for (const std::string& name : names) {
        sorted += (sorted.empty() ? "" : ", ") + name;
    }
    return sorted;
}

// The expectation is built from supportedContentEncodings() at run time, so the test holds for
// whatever codings the libcurl at hand was built with.
TEST(ContentDecoding, AllSupportedAsksForEveryCodingThisLibcurlCanUndo) {
    ScriptedHttpServer server;
    ClientConfiguration configuration;
    configuration.setContentDecoding(ContentDecoding::AllSupported);
    CurlHttpClient client(configuration);
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    ASSERT_TRUE(server.waitForRequests(1));
    std::string expected;
    for (const std::string& coding : curl::supportedContentEncodings()) {
        // identity means no coding at all, so it is not expected in the header even where the list
        // contains it.
        if (coding != "identity") {
            expected += (expected.empty() ? "" : ",") + coding;
        }
    }
    EXPECT_EQ(sortedList(server.requests()[0].headers.value("Accept-Encoding")),
              sortedList(expected));
}

// By default no Accept-Encoding is sent at all. The second case uses an order that is not what one
// would write by habit, so a fixed list would not match it.
INSTANTIATE_TEST_SUITE_P(Codings, ContentDecodingHeader,
                         ::testing::Values(CodingCase{"OffByDefault", [](ClientConfiguration&) {},
                                                      [] { return std::string("-"); }},
                                           CodingCase{
                                               "AListInItsOrder",
                                               [](ClientConfiguration& c) {
                                                   c.setContentEncodings({"deflate", "gzip"});
                                               },
                                               [] { return std::string("deflate, gzip"); }}),
                         [](const auto& test) { return test.param.name; });

TEST(ContentDecoding, UndoesBrotliAndZstdWhereThisLibcurlHasThem) {
    const std::string text = "decoded by the client, not by the test";
    for (const auto& stored : {std::pair<std::string, std::string>{"br", brotliStored(text)},
                               std::pair<std::string, std::string>{"zstd", zstdStored(text)}}) {
        const std::string& coding = stored.first;
        const std::string& encoded = stored.second;
        SCOPED_TRACE(coding);
        if (!supports(coding)) {
            continue;  // this libcurl was built without it
        }
        // The server sends the coded body whatever the client asked for. Both clients below
        // therefore receive the same bytes, and the difference between their results comes from
        // their configurations alone.
        ScriptedHttpServer server([&](const ReceivedRequest&, Responder& out) {
            out.respond(200, "OK", {{"Content-Encoding", coding}}, encoded);
        });
        ClientConfiguration configuration;
        configuration.setContentEncodings({coding});
        CurlHttpClient client(configuration);
        HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        EXPECT_EQ(response.getBodyAsString(), text);

        // Off: the body arrives as sent.
        CurlHttpClient plain{ClientConfiguration()};
        EXPECT_EQ(
            plain.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getBodyAsString(),
            encoded);
    }
}

// The lists are, in turn, empty, an unknown coding, a known coding followed by one with a quality
// value, and an empty name. Names must match exactly, so "gzip;q=1" is refused although "gzip" may
// be supported.
TEST(ContentDecoding, RefusesCodingsThisLibcurlCannotUndo) {
    for (const std::vector<std::string>& list :
         {std::vector<std::string>{}, std::vector<std::string>{"xz"},
          std::vector<std::string>{"gzip", "gzip;q=1"}, std::vector<std::string>{""}}) {
        ClientConfiguration configuration;
        configuration.setContentEncodings(list);
        EXPECT_THROW(CurlHttpClient{configuration}, std::invalid_argument);
    }
    // Here the mode itself is outside the enumeration; no list is involved.
    ClientConfiguration outOfRange;
    outOfRange.setContentDecoding(static_cast<ContentDecoding>(7));
    EXPECT_THROW(CurlHttpClient{outOfRange}, std::invalid_argument);
}

// Adds a location that compresses files as it sends them. The wildcard type is needed because
// nginx otherwise compresses only text/html, and the minimum length of 0 keeps short files from
// being left out.
class NginxSettings : public testsupport::NginxSuite<NginxSettings> {
public:
    static testsupport::NginxFixture::Options nginxOptions() {
        testsupport::NginxFixture::Options options;
        options.extraServerConfig =
            "location /gzip/ { alias @ROOT@/files/; gzip on; gzip_types *; "
            "gzip_min_length 0; }\n";
        return options;
    }
};

TEST_F(NginxSettings, GzipBodiesAreDecodedWhenAskedFor) {
    if (!supports("gzip")) {
        GTEST_SKIP() << "this libcurl has no zlib";
    }
    const std::string expected = NginxFixture::expectedContent(64 * 1024);
    ClientConfiguration decoding;
    decoding.setContentDecoding(ContentDecoding::AllSupported);
    CurlHttpClient client(decoding);
    HttpResponse response =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/gzip/64k.bin")));
    // The header still says gzip although the body has been decoded: callers see the headers as
    // the server sent them, so they must not decode the body again because of this one.
    EXPECT_EQ(response.getHeaders().get("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(response.getBodyAsString(), expected);
    // The report counts the body as it was received, before decoding. Fewer than 65536 bytes
    // proves that the body really travelled compressed.
    EXPECT_LT(response.getTransactionReport().getByteCounts().bodyReceived,
              static_cast<std::int64_t>(expected.size()));

    // The counterpart: without Accept-Encoding nginx sends the file as it is, from the same
    // location.
    CurlHttpClient plain{ClientConfiguration()};
    HttpResponse identity =
        plain.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/gzip/64k.bin")));
    EXPECT_FALSE(identity.getHeaders().hasHeader("Content-Encoding"));
    EXPECT_EQ(identity.getBodyAsString(), expected);
}

// ---------------------------------------------------------------------------------------
// HTTP version

TEST_F(NginxSettings, HttpVersionPreferenceChoosesTheProtocol) {
    struct Case {
        HttpVersionPreference preference;
        const char* protocol;
        HttpVersion reported;
    };
    // The outcome is checked from both ends: the body tells which protocol nginx saw, and the
    // transaction report tells which one the client recorded. Over TLS the two HTTP/2 preferences
    // behave alike; they differ only on plain HTTP, which the next test covers.
    for (const Case& c :
         {Case{HttpVersionPreference::Http1_1, "HTTP/1.1 https", HttpVersion::Http1_1},
          Case{HttpVersionPreference::Http2OverTls, "HTTP/2.0 https", HttpVersion::Http2},
          Case{HttpVersionPreference::Http2, "HTTP/2.0 https", HttpVersion::Http2}}) {
        SCOPED_TRACE(c.protocol);
        ClientConfiguration configuration = trustingTheTestCa();
        configuration.setHttpVersion(c.preference);
        CurlHttpClient client(configuration);
        HttpResponse response =
            client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpsUrl("/protocol")));
        EXPECT_EQ(response.getBodyAsString(), c.protocol);
        EXPECT_EQ(response.getTransactionReport().getHttpVersion(), c.reported);
    }
}

// The requests are blocking and made one after another, so the indexes 0, 1 and 2 below follow the
// order of the preferences in this list. The 200 for each shows that a server which ignores the
// upgrade offer still answers over HTTP/1.1.
TEST(HttpVersionPreference, OnlyHttp2AsksPlainServersToUpgrade) {
    ScriptedHttpServer server;
    for (const auto preference :
         {HttpVersionPreference::Http1_1, HttpVersionPreference::Http2OverTls,
          HttpVersionPreference::Http2}) {
        ClientConfiguration configuration;
        configuration.setHttpVersion(preference);
        CurlHttpClient client(configuration);
        EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
                  200);
    }
    ASSERT_TRUE(server.waitForRequests(3));
    const std::vector<ReceivedRequest> requests = server.requests();
    EXPECT_FALSE(requests[0].headers.has("Upgrade"));
    EXPECT_FALSE(requests[1].headers.has("Upgrade"));
    EXPECT_EQ(requests[2].headers.value("Upgrade"), "h2c");
}

// Http2 is a preference and not a demand: when the server does not agree to HTTP/2 in the TLS
// handshake, the request goes out as HTTP/1.1. The report has to show the version used, not the
// one asked for.
TEST(HttpVersionPreference, AServerWithoutHttp2GetsHttp11) {
    ScriptedHttpServer server(tlsWith(ServerCertificate::Valid));
    ClientConfiguration configuration = trustingTheTestCa();
    configuration.setHttpVersion(HttpVersionPreference::Http2);
    CurlHttpClient client(configuration);
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getTransactionReport().getHttpVersion(), HttpVersion::Http1_1);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].version, "HTTP/1.1");
}

// ---------------------------------------------------------------------------------------
// IP version

bool loopbackIpv6Available() {
    // Tries to bind a socket to ::1 and closes it again. The port stays 0, so the system picks a
    // free one and the answer cannot depend on a port already in use. Failure to create the socket
    // or to bind it both count as no IPv6.
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// The server listens on 127.0.0.1 only; libcurl gives "localhost" both 127.0.0.1 and ::1.
TEST(IpVersion, DecidesWhichAddressOfANameIsUsed) {
    ScriptedHttpServer server;
    // With Any, the ::1 that nothing serves must not spoil the request; with V4 it is not tried.
    // The remote address in the report shows which one was used.
    for (const IpVersion version : {IpVersion::Any, IpVersion::V4}) {
        ClientConfiguration configuration;
        configuration.setIpVersion(version);
        CurlHttpClient client(configuration);
        HttpResponse response =
            client.makeRequest(HttpRequest(HttpMethod::GET, server.localhostUrl("/")));
        EXPECT_EQ(response.getStatusCode(), 200);
        EXPECT_EQ(response.getTransactionReport().getRemoteAddress(), "127.0.0.1");
    }
    // The IPv4 half has already been checked at this point. Without IPv6 the request below would
    // fail for that reason alone and say nothing about the setting.
    if (!loopbackIpv6Available()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ClientConfiguration v6;
    v6.setIpVersion(IpVersion::V6);
    CurlHttpClient client(v6);
    // V6 leaves only ::1 for the name, where this server does not listen, so the connection fails
    // instead of falling back to 127.0.0.1.
    EXPECT_THROW(client.makeRequest(HttpRequest(HttpMethod::GET, server.localhostUrl("/"))),
                 HttpRequestFailedException);
    // The two requests are those of the loop above; the V6 one did not arrive.
    EXPECT_EQ(server.requestCount(), 2u);
}

// ---------------------------------------------------------------------------------------
// Speed limits: a limit of 1 B/s cannot move a large body within a second on any machine
// (libcurl may take in a first burst before it starts to wait, hence 100 MiB), while the same
// transfer without it completes (with no time limit at all).

TEST_F(NginxSettings, ReceiveLimitIsApplied) {
    ClientConfiguration limited;
    // The time limit turns a slow transfer into an exception, so the test ends after about a
    // second.
    limited.setMaxReceiveSpeed(1).setTransferTimeout(1s);
    CurlHttpClient slow(limited);
    EXPECT_THROW(slow.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/files/100m.bin"))),
                 HttpRequestTimeoutException);

    ClientConfiguration unlimited;
    // For both settings 0 means no limit. The full 104857600 bytes must arrive, which shows that
    // the timeout above came from the speed limit and not from the file or the server.
    unlimited.setMaxReceiveSpeed(0).setTransferTimeout(0ms);
    CurlHttpClient fast(unlimited);
    EXPECT_EQ(fast.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/files/100m.bin")))
                  .getTransactionReport()
                  .getByteCounts()
                  .bodyReceived,
              100 * 1024 * 1024);
}

TEST(SpeedLimit, SendLimitIsApplied) {
    ScriptedHttpServer server;
    const std::string body(1024 * 1024, 'u');
    // Each call has its own client, so the first upload, cut off by its timeout, leaves nothing
    // behind for the second. At 1 B/s the 1 MiB body would need about twelve days, so one second
    // is certain to be too short.
    auto upload = [&](std::int64_t limit, std::chrono::milliseconds timeout) {
        ClientConfiguration configuration;
        configuration.setMaxSendSpeed(limit).setTransferTimeout(timeout);
        CurlHttpClient client(configuration);
        HttpRequest request(HttpMethod::POST, server.url("/upload"));
        request.setRequestBody(body);
        return client.makeRequest(std::move(request)).getStatusCode();
    };
    EXPECT_THROW(upload(1, 1s), HttpRequestTimeoutException);
    EXPECT_EQ(upload(0, 0ms), 200);
}

TEST(SpeedLimit, NegativeLimitsAreRefused) {
    EXPECT_THROW(CurlHttpClient{ClientConfiguration().setMaxReceiveSpeed(-1)},
                 std::invalid_argument);
    EXPECT_THROW(CurlHttpClient{ClientConfiguration().setMaxSendSpeed(-1)}, std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// Host-address overrides

TEST(HostAddressOverride, AMadeUpNameReachesALoopbackServer) {
    ScriptedHttpServer server;
    ClientConfiguration configuration;
    // The .invalid domain is reserved and does not resolve, so the request can reach the server
    // only through the override.
    configuration.addHostAddressOverride("made-up.invalid", server.port(), "127.0.0.1");
    CurlHttpClient client(configuration);
    const std::string url = "http://made-up.invalid:" + std::to_string(server.port()) + "/x";
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, url));
    EXPECT_EQ(response.getStatusCode(), 200);
    ASSERT_TRUE(server.waitForRequests(1));
    // The override changes the address that is connected to, not the request: Host still carries
    // the name and port of the URL.
    EXPECT_EQ(server.requests()[0].headers.value("Host"),
              "made-up.invalid:" + std::to_string(server.port()));
}

// Both names lead to the same server and the same certificate, so the name in the URL is the only
// difference between the two requests. The first one's success shows that the CA is trusted, which
// leaves the name check as the reason for the second one's failure.
TEST(HostAddressOverride, TlsStillChecksTheRequestedName) {
    ScriptedHttpServer server(tlsWith(ServerCertificate::Valid));
    const std::string port = std::to_string(server.port());
    ClientConfiguration configuration = trustingTheTestCa();
    configuration.addHostAddressOverride("localhost", server.port(), "127.0.0.1")
        .addHostAddressOverride("made-up.invalid", server.port(), "127.0.0.1");
    CurlHttpClient client(configuration);
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, "https://localhost:" + port + "/"))
                  .getStatusCode(),
              200);
    // The certificate names localhost and 127.0.0.1, not the made-up name.
    EXPECT_THROW(
        client.makeRequest(HttpRequest(HttpMethod::GET, "https://made-up.invalid:" + port + "/")),
        HttpRequestFailedException);
}

// A request's own override ends with the request: the next one of the client, on the same
// handle and the same DNS cache, does not reach the server through it.
TEST(HostAddressOverride, APerRequestOverrideEndsWithTheRequest) {
    ScriptedHttpServer server;
    ClientConfiguration oneHandle;
    // One thread with one request gives a pool of one handle, so the second request has to reuse
    // the first one's. With more handles it might get a fresh one, and a left-over override would
    // go unnoticed.
    oneHandle.setMaxThreads(1).setMaxRequestsPerThread(1);
    CurlHttpClient client(oneHandle);
    const std::string url = "http://made-up.invalid:" + std::to_string(server.port()) + "/x";

    HttpRequest first(HttpMethod::GET, url);
    // Starts from the client's configuration and adds only the override, so the two requests
    // differ in nothing else.
    ClientConfiguration withOverride = client.getClientConfiguration();
    withOverride.addHostAddressOverride("made-up.invalid", server.port(), "127.0.0.1");
    first.setClientConfiguration(withOverride);
    EXPECT_EQ(client.makeRequest(std::move(first)).getStatusCode(), 200);

    // Carries no configuration of its own, so the client's applies, and that has no override.
    HttpRequest second(HttpMethod::GET, url);
    ::setenv("RES_OPTIONS", "attempts:0", 1);
    EXPECT_THROW(client.makeRequest(std::move(second)), HttpRequestFailedException);
    ::unsetenv("RES_OPTIONS");
    // Only the first request arrived. The second failed before reaching the server, and not
    // because of an answer from it.
    EXPECT_EQ(server.requestCount(), 1u);
}

// The entries cover an empty host, a host with a colon, one with a space, port 0, a name in place
// of an address, an address with a port, a bracketed IPv6 address and an empty address. The colon
// matters because libcurl takes overrides as host:port:address text, where it is the separator.
TEST(HostAddressOverride, MalformedOverridesAreRefused) {
    const std::vector<HostAddressOverride> refused = {
        {"", 80, "127.0.0.1"},    {"a:b", 80, "127.0.0.1"},  {"host name", 80, "127.0.0.1"},
        {"host", 0, "127.0.0.1"}, {"host", 80, "localhost"}, {"host", 80, "127.0.0.1:80"},
        {"host", 80, "[::1]"},    {"host", 80, ""},
    };
    for (const HostAddressOverride& entry : refused) {
        SCOPED_TRACE(entry.host + " " + entry.address);
        EXPECT_THROW(CurlHttpClient{ClientConfiguration().setHostAddressOverrides({entry})},
                     std::invalid_argument);
    }
    // Host names do not depend on case, so these two entries give one host and port two addresses.
    EXPECT_THROW(CurlHttpClient{ClientConfiguration()
                                    .addHostAddressOverride("Host", 80, "127.0.0.1")
                                    .addHostAddressOverride("host", 80, "127.0.0.2")},
                 std::invalid_argument);
    // The port is part of the key, so the same host may have one address for each port. An IPv6
    // address is written without brackets.
    EXPECT_NO_THROW(CurlHttpClient{ClientConfiguration()
                                       .addHostAddressOverride("host", 80, "127.0.0.1")
                                       .addHostAddressOverride("host", 81, "::1")});
}

// ---------------------------------------------------------------------------------------
// Client certificates (mutual TLS)

class ClientCertificate : public ::testing::Test {
protected:
    // Starts a server that demands a client certificate from the test CA, then writes the files
    // the tests choose from. The stranger's certificate is made from the same spec but by the
    // unrelated CA, so the issuer is what sets it apart. A client certificate needs no host names
    // or addresses, hence the cleared lists; its extended key usage is clientAuth.
    ClientCertificate()
        : server(tlsWith(ServerCertificate::Valid),
                 ScriptedHttpServer::RequiredClientCa{TestPki::shared().ca().certificatePem()},
                 [](const ReceivedRequest&, Responder& out) {
                     out.respond(200, "OK", {}, "hello, client");
                 }) {
        testsupport::CertificateSpec spec;
        spec.commonName = "test client";
        spec.dnsNames.clear();
        spec.ipAddresses.clear();
        spec.extendedKeyUsage = "clientAuth";
        const testsupport::TlsIdentity identity = TestPki::shared().ca().issue(spec);
        const testsupport::TlsIdentity stranger = TestPki::shared().unrelatedCa().issue(spec);
        certificate = files.write("client.crt.pem", identity.certificateChainPem).string();
        key = files.write("client.key.pem", identity.privateKeyPem).string();
        encryptedKey = files
                           .write("client.key.enc.pem", testsupport::encryptPrivateKeyPem(
                                                            identity.privateKeyPem, "open sesame"))
                           .string();
        // Certificate and key in one PEM file, for the case where no key path is given.
        both = files.write("client.pem", identity.certificateChainPem + identity.privateKeyPem)
                   .string();
        strangerCertificate =
            files.write("stranger.crt.pem", stranger.certificateChainPem).string();
        strangerKey = files.write("stranger.key.pem", stranger.privateKeyPem).string();
    }

    // Starts from a configuration that trusts the server, so a result of -1 is due to what
    // configure did or left out. Each call uses a new client and cannot profit from a connection
    // that an earlier certificate opened.
    int statusWith(const std::function<void(ClientConfiguration&)>& configure) {
        ClientConfiguration configuration = trustingTheTestCa();
        configure(configuration);
        return statusOfGet(configuration, server.url("/"));
    }

    ScriptedHttpServer server;
    // The strings below are paths to files in this directory, so it has to exist for as long as a
    // client may read them.
    TempDirectory files{"client-certificate"};
    std::string certificate, key, encryptedKey, both, strangerCertificate, strangerKey;
};

// The four attempts are no certificate, certificate and key in two files, both in one file, and a
// certificate from the unrelated CA. Only the middle two get in, and the final count of 2 shows
// that the others were stopped before the server received a request.
TEST_F(ClientCertificate, OnlyACertificateTheServerTrustsGetsIn) {
    EXPECT_EQ(statusWith([](ClientConfiguration&) {}), -1);
    EXPECT_EQ(
        statusWith([&](ClientConfiguration& c) { c.setClientCertificateUtf8(certificate, key); }),
        200);
    EXPECT_EQ(statusWith([&](ClientConfiguration& c) { c.setClientCertificateUtf8(both); }), 200);
    EXPECT_EQ(statusWith([&](ClientConfiguration& c) {
                  c.setClientCertificateUtf8(strangerCertificate, strangerKey);
              }),
              -1);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ClientCertificate, AnEncryptedKeyNeedsItsPassphrase) {
    EXPECT_EQ(statusWith([&](ClientConfiguration& c) {
                  c.setClientCertificateUtf8(certificate, encryptedKey, "open sesame");
              }),
              200);
    // A wrong passphrase shows only when the key is used. The client can still be constructed, and
    // the request is what fails; statusOfGet would let an exception from the constructor escape.
    EXPECT_EQ(statusWith([&](ClientConfiguration& c) {
                  c.setClientCertificateUtf8(certificate, encryptedKey, "wrong");
              }),
              -1);
}

TEST_F(ClientCertificate, APerRequestConfigurationWithoutOneSendsNone) {
    ClientConfiguration configuration = trustingTheTestCa();
    configuration.setClientCertificateUtf8(certificate, key);
    CurlHttpClient client(configuration);
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);
    // The request's configuration replaces the client's as a whole, so the certificate is not
    // inherited from it. The request must not ride on a connection that the first one
    // authenticated either, or it would succeed.
    HttpRequest anonymous(HttpMethod::GET, server.url("/"));
    anonymous.setClientConfiguration(trustingTheTestCa());
    EXPECT_THROW(client.makeRequest(std::move(anonymous)), HttpRequestFailedException);
}

// A key or a passphrase means nothing without a certificate. The last case has a certificate, but
// its passphrase contains a NUL, kept by the explicit length of 3, which a C string could not
// carry.
TEST(ClientCertificateCheck, AKeyOrPassphraseWithoutACertificateIsRefused) {
    EXPECT_THROW(CurlHttpClient{ClientConfiguration().setClientKeyFile(u"key.pem")},
                 std::invalid_argument);
    EXPECT_THROW(CurlHttpClient{ClientConfiguration().setClientKeyPassphrase("secret")},
                 std::invalid_argument);
    EXPECT_THROW(
        CurlHttpClient{
            ClientConfiguration().setClientCertificateFile(u"c.pem").setClientKeyPassphrase(
                std::string("a\0b", 3))},
        std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// TLS files that cannot be read

// A CA file, client certificate or key that is a FIFO (nobody writes into it), missing, or
// endless (a stand-in for /dev/zero): the client is made at once, plain http still works, and
// an https request fails at its handshake with the code libcurl gave when it read the file
// itself, the message naming the file; on an I/O thread too, which a FIFO would have stopped
// at that handshake.
struct UnreadableTlsFile {
    std::string name;
    enum { CaFile, ClientCertificate, ClientKey } setting;
    enum { Fifo, Missing, Endless } kind;
    CURLcode code;
    std::string message;
};

void PrintTo(const UnreadableTlsFile& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableTlsFileTest : public ::testing::TestWithParam<UnreadableTlsFile> {};

TEST_P(UnreadableTlsFileTest, FailsTheHttpsRequestsAndNamesTheFile) {
    const UnreadableTlsFile& c = GetParam();
    TempDirectory files("unreadable-tls-file");
    const std::string path = (files.path() / "file.pem").string();
    if (c.kind == UnreadableTlsFile::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (c.kind == UnreadableTlsFile::Endless) {
        if (const auto skip = testsupport::makeCharacterDevice(path, 1, 5)) {
            GTEST_SKIP() << *skip;
        }
    }
    const testsupport::TlsIdentity identity = TestPki::shared().identity(ServerCertificate::Valid);
    const std::string certificate =
        files.write("client.pem", identity.certificateChainPem).string();
    ClientConfiguration configuration = trustingTheTestCa();
    if (c.setting == UnreadableTlsFile::CaFile) {
        configuration.setCertificateFileUtf8(path);
    } else if (c.setting == UnreadableTlsFile::ClientCertificate) {
        configuration.setClientCertificateUtf8(path, "");
    } else {
        configuration.setClientCertificateUtf8(certificate, path);
    }
    ScriptedHttpServer secure(tlsWith(ServerCertificate::Valid));
    ScriptedHttpServer plain;

    // The client's own configuration.
    CurlHttpClient client(configuration);
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, plain.url("/"))).getStatusCode(),
              200);
    try {
        client.makeRequest(HttpRequest(HttpMethod::GET, secure.url("/")));
        ADD_FAILURE() << "an https request without its TLS file succeeded";
    } catch (const curl::CurlRuntimeException& e) {
        EXPECT_EQ(curl::curlCodeOf(e), c.code) << e.what();
        EXPECT_THAT(e.what(), testing::HasSubstr(path));
        EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
    }
    // A request's own, on an I/O thread.
    CurlHttpClient other{trustingTheTestCa()};
    HttpRequest request(HttpMethod::GET, secure.url("/"));
    request.setClientConfiguration(configuration);
    AsyncResponse pending = other.makeAsyncRequest(std::move(request));
    EXPECT_EQ(testsupport::outcomeOf([&] { pending.response.get(); }),
              "curl " + std::to_string(c.code));
    EXPECT_EQ(secure.requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TlsFiles, UnreadableTlsFileTest,
    ::testing::Values(
        UnreadableTlsFile{"CaFileFifo", UnreadableTlsFile::CaFile, UnreadableTlsFile::Fifo,
                          CURLE_SSL_CACERT_BADFILE, "is a FIFO"},
        UnreadableTlsFile{"CaFileMissing", UnreadableTlsFile::CaFile, UnreadableTlsFile::Missing,
                          CURLE_SSL_CACERT_BADFILE, "No such file"},
        UnreadableTlsFile{"CaFileEndless", UnreadableTlsFile::CaFile, UnreadableTlsFile::Endless,
                          CURLE_SSL_CACERT_BADFILE, "larger than the limit of 4 MiB"},
        UnreadableTlsFile{"CertificateFifo", UnreadableTlsFile::ClientCertificate,
                          UnreadableTlsFile::Fifo, CURLE_SSL_CERTPROBLEM, "is a FIFO"},
        UnreadableTlsFile{"CertificateEndless", UnreadableTlsFile::ClientCertificate,
                          UnreadableTlsFile::Endless, CURLE_SSL_CERTPROBLEM,
                          "larger than the limit of 4 MiB"},
        UnreadableTlsFile{"KeyFifo", UnreadableTlsFile::ClientKey, UnreadableTlsFile::Fifo,
                          CURLE_SSL_CERTPROBLEM, "is a FIFO"},
        UnreadableTlsFile{"KeyMissing", UnreadableTlsFile::ClientKey, UnreadableTlsFile::Missing,
                          CURLE_SSL_CERTPROBLEM, "No such file"}),
    [](const auto& test) { return test.param.name; });

// Without verification a CA file that cannot be read is no failure, as with libcurl.
TEST(UnreadableTlsFile, ACaFileIsNotNeededWithoutVerification) {
    TempDirectory files("unreadable-tls-file");
    const std::string fifo = (files.path() / "ca.pem").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScriptedHttpServer secure(tlsWith(ServerCertificate::Valid));
    EXPECT_EQ(statusOfGet(ClientConfiguration()
                              .setCertificateFileUtf8(fifo)
                              .setInsecureSkipCertificateVerification(true),
                          secure.url("/")),
              200);
}

// A redirect from http to https reaches the handshake: the file's failure ends it there.
TEST(UnreadableTlsFile, ARedirectToHttpsFailsAtTheHandshake) {
    TempDirectory files("unreadable-tls-file");
    const std::string missing = (files.path() / "missing.pem").string();
    ScriptedHttpServer secure(tlsWith(ServerCertificate::Valid));
    ScriptedHttpServer plain([&](const ReceivedRequest&, Responder& out) {
        out.respond(302, "Found", {{"Location", secure.url("/")}});
    });
    CurlHttpClient client(ClientConfiguration().setCertificateFileUtf8(missing));
    EXPECT_EQ(testsupport::outcomeOf(
                  [&] { client.makeRequest(HttpRequest(HttpMethod::GET, plain.url("/"))); }),
              "curl " + std::to_string(CURLE_SSL_CACERT_BADFILE));
    EXPECT_EQ(secure.requestCount(), 0u);
}

// The files are read when the configuration is taken, not at each handshake: a CA file
// replaced later changes nothing until the configuration is set again. (The server closes
// every connection, so each request makes a handshake of its own.)
TEST(TlsFilesReadOnce, AChangedCaFileCountsWhenTheConfigurationIsSetAgain) {
    TempDirectory files("tls-files-read-once");
    const std::string ca = files.write("ca.pem", TestPki::shared().ca().certificatePem()).string();
    ScriptedHttpServer secure(tlsWith(ServerCertificate::Valid),
                              [](const ReceivedRequest&, Responder& out) {
                                  out.respond(200, "OK", {{"Connection", "close"}}, "ok");
                                  out.closeConnection();
                              });
    const ClientConfiguration configuration = ClientConfiguration().setCertificateFileUtf8(ca);
    CurlHttpClient client(configuration);
    const auto get = [&](std::optional<ClientConfiguration> own) {
        HttpRequest request(HttpMethod::GET, secure.url("/"));
        if (own) {
            request.setClientConfiguration(*own);
        }
        return testsupport::outcomeOf([&] { client.makeRequest(std::move(request)); });
    };
    EXPECT_EQ(get(std::nullopt), "ok");
    files.write("ca.pem", TestPki::shared().unrelatedCa().certificatePem());
    EXPECT_EQ(get(std::nullopt), "ok");
    // A request's own configuration that names the same files is served by what the client
    // read; one that names others reads them.
    EXPECT_EQ(get(configuration), "ok");
    const std::string unrelated = "curl " + std::to_string(CURLE_PEER_FAILED_VERIFICATION);
    const std::string copy =
        files.write("copy.pem", TestPki::shared().unrelatedCa().certificatePem()).string();
    EXPECT_EQ(get(ClientConfiguration().setCertificateFileUtf8(copy)), unrelated);
    client.setClientConfiguration(ClientConfiguration(configuration).setFollowRedirects(false));
    EXPECT_EQ(get(std::nullopt), unrelated);
    EXPECT_EQ(secure.requestCount(), 3u);
}

// ---------------------------------------------------------------------------------------
// CA directory

// An OpenSSL hashed directory: each CA under "<subject hash>.0".
void addToDirectory(const std::filesystem::path& directory, const std::string& pem) {
    // The BIO reads pem's memory without copying it, so pem must stay unchanged until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    ASSERT_NE(bio, nullptr);
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // Freed before the check below, so a failed parse does not leak it.
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    char name[16];
    // OpenSSL finds a CA by its subject hash as eight hex digits, and the number after the dot
    // tells apart subjects with equal hashes. Each directory here gets a single CA, so 0 is right;
    // a second CA with the same hash would need 1. Eight digits, ".0" and the closing NUL take 11
    // of the 16 bytes.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
    X509_free(certificate);
    FILE* file = std::fopen((directory / name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fwrite(pem.data(), 1, pem.size(), file);
    std::fclose(file);
}

// The two directories differ only in the CA they hold. The server is accepted with its own CA's
// directory and refused with the other, so the setting is really used, in both directions.
TEST(CertificateDirectory, TheNamedDirectoryAloneDecides) {
    ScriptedHttpServer server(tlsWith(ServerCertificate::Valid));
    TempDirectory withCa("ca-directory");
    addToDirectory(withCa.path(), TestPki::shared().ca().certificatePem());
    TempDirectory unrelated("unrelated-ca-directory");
    addToDirectory(unrelated.path(), TestPki::shared().unrelatedCa().certificatePem());

    auto status = [&](const ClientConfiguration& configuration) {
        return statusOfGet(configuration, server.url("/"));
    };
    EXPECT_EQ(status(ClientConfiguration().setCertificateDirectoryUtf8(withCa.path().string())),
              200);
    EXPECT_EQ(status(ClientConfiguration().setCertificateDirectoryUtf8(unrelated.path().string())),
              -1);
    // With a file as well, either one may vouch for the server.
    ClientConfiguration both;
    // The directory alone was refused above, so the success here comes from the file.
    both.setCertificateDirectoryUtf8(unrelated.path().string())
        .setCertificateFile(utf16(TestPki::shared().caFile().string()));
    EXPECT_EQ(status(both), 200);
    EXPECT_EQ(status(ClientConfiguration()), -1);  // the system store does not know the test CA
}

// ---------------------------------------------------------------------------------------
// Verification off

TEST(InsecureSkipCertificateVerification, AcceptsASelfSignedServerAndWarnsOnce) {
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    ScriptedHttpServer server(tlsWith(ServerCertificate::SelfSigned));
    auto log = std::make_shared<testsupport::RecordingLogService>();

    // This client shares the log but keeps verification on. It must refuse the server and write
    // nothing, so any entry found later comes from the second client.
    CurlHttpClient verifying(nullptr, nullptr, log, ClientConfiguration());
    EXPECT_THROW(verifying.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))),
                 HttpRequestFailedException);
    EXPECT_TRUE(log->entries().empty());

    CurlHttpClient client(nullptr, nullptr, log, ClientConfiguration());
    HttpRequest insecure(HttpMethod::GET, server.url("/"));
    // Verification is off for this request only. It is the first occasion for the warning; the
    // client-wide setting below is the second, and must not repeat it.
    insecure.setClientConfiguration(
        ClientConfiguration().setInsecureSkipCertificateVerification(true));
    EXPECT_EQ(client.makeRequest(std::move(insecure)).getStatusCode(), 200);
    client.setClientConfiguration(
        ClientConfiguration().setInsecureSkipCertificateVerification(true));
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              200);

    const auto entries = log->entries();
    // Exactly one entry after two insecure requests: the client warns once, whether the setting
    // came with a request or with its own configuration.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, cppmicroservices::logservice::SeverityLevel::LOG_WARNING);
    EXPECT_NE(entries[0].message.find("Http Client -- TLS certificate verification is off"),
              std::string::npos);

    // Back on: the same server is refused again.
    client.setClientConfiguration(ClientConfiguration());
    // This must fail even though the same client has just talked to this server: a connection
    // opened without verification may not serve a request that asks for it.
    EXPECT_THROW(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))),
                 HttpRequestFailedException);
}

TEST(InsecureSkipCertificateVerification, EachClientWarnsFromItsConstructor) {
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    auto log = std::make_shared<testsupport::RecordingLogService>();
    // Shared by two clients that are destroyed at once and send nothing, so the warning cannot
    // depend on a request.
    const ClientConfiguration insecure =
        ClientConfiguration().setInsecureSkipCertificateVerification(true);
    { CurlHttpClient first(nullptr, nullptr, log, insecure); }
    { CurlHttpClient second(nullptr, nullptr, log, insecure); }
    // Two clients, two warnings: the limit of one holds for each client and not for the whole
    // process.
    EXPECT_EQ(log->count("TLS certificate verification is off"), 2u);
}

}  // namespace
