// A client's HSTS cache, on the wire: off by default; once an https answer of a host carried
// Strict-Transport-Security, no request of the client goes to that host over plain http again,
// from any handle, on either road, redirects included, until the policy ends; kept in a file
// in curl's format between clients.
//
// The server speaks TLS only, for names that the client reaches on loopback through address
// overrides: a request upgraded to https works there, and one that is not either fails (it went
// out over plain http) or, from libcurl 8.x on, went over an https connection to the same host
// and port that libcurl had kept (its own choice, which leaves the URL as it was).
#include "curl/client/CurlHttpClient.hpp"

#include <fl/filesystem/detail/PathConversion.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/Files.hpp>
#include <testsupport/Gate.hpp>
#include <testsupport/Sanitized.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using testsupport::TempDirectory;

constexpr const char* NAMES[] = {"hsts.test", "sub.hsts.test", "deep.sub.hsts.test", "other.test"};

const testsupport::TlsIdentity& identity() {
    static const testsupport::TlsIdentity made = [] {
        testsupport::CertificateSpec spec;
        spec.commonName = "hsts.test";
        spec.dnsNames.assign(std::begin(NAMES), std::end(NAMES));
        return testsupport::TestPki::shared().ca().issue(spec);
    }();
    return made;
}

ScriptedHttpServer::Options tlsOnly() {
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions{identity()};
    return options;
}

// /sts, /sts-sub, /sts-end, /sts-bad answer with those policies; /sts-redirect and
// /redirect-plain send the client on to http://<host>/after (with and without a policy);
// anything else answers with its target.
class HstsServer {
public:
    HstsServer()
        : server_(tlsOnly(), [](const ReceivedRequest& request, Responder& out) {
              const std::string& target = request.target;
              const std::string plainAfter = "http://" + request.headers.value("Host") + "/after";
              if (target == "/sts") {
                  out.respond(200, "OK", {{"Strict-Transport-Security", "max-age=3600"}}, target);
              } else if (target == "/sts-sub") {
                  out.respond(200, "OK",
                              {{"Strict-Transport-Security", "max-age=3600; includeSubDomains"}},
                              target);
              } else if (target == "/sts-end") {
                  out.respond(200, "OK", {{"Strict-Transport-Security", "max-age=0"}}, target);
              } else if (target == "/sts-bad") {
                  out.respond(200, "OK", {{"Strict-Transport-Security", "includeSubDomains"}},
                              target);
              } else if (target == "/sts-redirect") {
                  out.respond(
                      302, "Found",
                      {{"Strict-Transport-Security", "max-age=3600"}, {"Location", plainAfter}});
              } else if (target == "/redirect-plain") {
                  out.respond(302, "Found", {{"Location", plainAfter}});
              } else {
                  out.respond(200, "OK", {}, target);
              }
          }) {}

    std::string url(const std::string& scheme, const std::string& host,
                    const std::string& path) const {
        return scheme + "://" + host + ":" + std::to_string(server_.port()) + path;
    }
    ClientConfiguration configuration() const {
        ClientConfiguration configuration;
        configuration.setCertificateFileUtf8(testsupport::TestPki::shared().caFile().string());
        for (const char* name : NAMES) {
            configuration.addHostAddressOverride(name, server_.port(), "127.0.0.1");
        }
        return configuration;
    }
    ScriptedHttpServer& server() { return server_; }

private:
    ScriptedHttpServer server_;
};

enum class Road { Sync, Async };

HttpResponse get(const HttpClient& client, const std::string& url, Road road = Road::Sync) {
    if (road == Road::Sync) {
        return client.makeRequest(HttpRequest(HttpMethod::GET, url));
    }
    AsyncResponse pending = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, url));
    if (pending.response.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("no answer");
    }
    return pending.response.get();
}

// Where the request went: "https <path>" when it was upgraded and answered, "plain" when it went
// out over plain http (which the server cannot read), "http <path>" when libcurl sent it over
// a kept https connection without an upgrade.
std::string outcome(const HttpClient& client, const std::string& url, Road road = Road::Sync) {
    try {
        const HttpResponse response = get(client, url, road);
        const std::string effective =
            response.getTransactionReport().getEffectiveURL().toAsciiString();
        return effective.substr(0, effective.find(':')) + " " + response.getBodyAsString();
    } catch (const HttpRequestFailedException&) {
        return "plain";
    }
}

// Not upgraded, whichever way libcurl then sent it.
MATCHER(NotUpgraded, "") {
    return arg == "plain" || arg.rfind("http ", 0) == 0;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Hsts, OffByDefaultAPolicyChangesNothing) {
    HstsServer server;
    CurlHttpClient client(server.configuration());
    EXPECT_EQ(outcome(client, server.url("https", "hsts.test", "/sts")), "https /sts");
    EXPECT_THAT(outcome(client, server.url("http", "hsts.test", "/x")), NotUpgraded());
}

class HstsRoads : public ::testing::TestWithParam<std::pair<Road, Road>> {};

// Learned on one road, kept on the other: the handles of both come from one pool, and several
// requests at once run on several handles.
TEST_P(HstsRoads, ALearnedHostIsNeverSentPlainHttpAgain) {
    const auto [learning, following] = GetParam();
    HstsServer server;
    ClientConfiguration configuration = server.configuration();
    configuration.setKeepHsts(true).setMaxThreads(2).setMaxRequestsPerThread(4);
    CurlHttpClient client(configuration);
    EXPECT_THAT(outcome(client, server.url("http", "hsts.test", "/before"), following),
                NotUpgraded());

    EXPECT_EQ(outcome(client, server.url("https", "hsts.test", "/sts"), learning), "https /sts");

    std::vector<std::future<std::string>> atOnce;
    for (int i = 0; i < 6; ++i) {
        atOnce.push_back(std::async(std::launch::async, [&, i, road = following] {
            return outcome(client, server.url("http", "HSTS.Test", "/" + std::to_string(i)), road);
        }));
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(atOnce[static_cast<std::size_t>(i)].get(), "https /" + std::to_string(i));
    }
    // Redirects too: libcurl's engine of the handle has the client's policies.
    EXPECT_EQ(outcome(client, server.url("https", "hsts.test", "/redirect-plain"), following),
              "https /after");
    // Other hosts and subdomains stay as they were.
    EXPECT_THAT(outcome(client, server.url("http", "sub.hsts.test", "/x"), following),
                NotUpgraded());
    EXPECT_THAT(outcome(client, server.url("http", "other.test", "/x"), following), NotUpgraded());
}

INSTANTIATE_TEST_SUITE_P(Roads, HstsRoads,
                         ::testing::Values(std::make_pair(Road::Sync, Road::Async),
                                           std::make_pair(Road::Async, Road::Sync),
                                           std::make_pair(Road::Sync, Road::Sync),
                                           std::make_pair(Road::Async, Road::Async)),
                         [](const auto& test) {
                             const auto name = [](Road road) {
                                 return road == Road::Sync ? std::string("Sync")
                                                           : std::string("Async");
                             };
                             return "LearnedOn" + name(test.param.first) + "UsedOn" +
                                    name(test.param.second);
                         });

// A policy that comes with a redirect counts for the redirect it came with (libcurl's own
// engine has it at once) and for later requests (the client learned it from that answer, not
// from the last one).
TEST(Hsts, APolicyOnARedirectUpgradesThatRedirectAndLaterRequests) {
    HstsServer server;
    CurlHttpClient client(server.configuration().setKeepHsts(true));
    EXPECT_EQ(outcome(client, server.url("https", "hsts.test", "/sts-redirect")), "https /after");
    EXPECT_EQ(outcome(client, server.url("http", "hsts.test", "/later"), Road::Async),
              "https /later");
}

TEST(Hsts, SubdomainsOnlyWithIncludeSubDomainsAndMaxAgeZeroEndsAPolicy) {
    HstsServer server;
    CurlHttpClient client(server.configuration().setKeepHsts(true));
    get(client, server.url("https", "hsts.test", "/sts"));
    EXPECT_THAT(outcome(client, server.url("http", "sub.hsts.test", "/x")), NotUpgraded());
    get(client, server.url("https", "hsts.test", "/sts-sub"));
    EXPECT_EQ(outcome(client, server.url("http", "sub.hsts.test", "/a")), "https /a");
    EXPECT_EQ(outcome(client, server.url("http", "deep.sub.hsts.test", "/b"), Road::Async),
              "https /b");

    // An illegal header changes nothing; max-age=0 ends the host's own policy, on every handle.
    get(client, server.url("https", "hsts.test", "/sts-bad"));
    EXPECT_EQ(outcome(client, server.url("http", "hsts.test", "/c")), "https /c");
    get(client, server.url("https", "hsts.test", "/sts-end"), Road::Async);
    EXPECT_THAT(outcome(client, server.url("http", "hsts.test", "/d")), NotUpgraded());
    EXPECT_THAT(outcome(client, server.url("http", "sub.hsts.test", "/e"), Road::Async),
                NotUpgraded());
}

// RFC 6797 8.1.1: an address has no policy, whatever its answer says.
TEST(Hsts, AnAddressIsNoHostWithAPolicy) {
    HstsServer server;
    CurlHttpClient client(server.configuration().setKeepHsts(true));
    EXPECT_EQ(outcome(client, server.url("https", "127.0.0.1", "/sts")), "https /sts");
    EXPECT_THAT(outcome(client, server.url("http", "127.0.0.1", "/x")), NotUpgraded());
}

// The file in curl's format: written when the client goes, read by the next client, which
// upgrades at once; saveHsts() writes it at any time.
TEST(HstsFile, KeptBetweenClientsInCurlsFormat) {
    HstsServer server;
    TempDirectory directory("hsts-file");
    const auto file = directory.path() / "hsts.txt";
    ClientConfiguration configuration = server.configuration();
    configuration.setHstsFileUtf8(file.string());
    {
        CurlHttpClient client(configuration);
        get(client, server.url("https", "hsts.test", "/sts-sub"));
        client.saveHsts();
        const std::string saved = readFile(file);
        const auto line = saved.substr(saved.find(".hsts.test \""));
        // One hour from now, as curl writes it: "YYYYMMDD HH:MM:SS" in UTC.
        std::tm stamp{};
        ASSERT_NE(strptime(line.c_str() + 12, "%Y%m%d %H:%M:%S", &stamp), nullptr) << saved;
        const std::time_t expires = timegm(&stamp);
        EXPECT_NEAR(static_cast<double>(expires - std::time(nullptr)), 3600.0, 120.0);
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        get(client, server.url("https", "other.test", "/sts"));
    }
    const std::string saved = readFile(file);
    EXPECT_NE(saved.find("\nother.test \""), std::string::npos) << saved;

    CurlHttpClient next(configuration);
    EXPECT_EQ(outcome(next, server.url("http", "sub.hsts.test", "/x"), Road::Async), "https /x");
    EXPECT_EQ(outcome(next, server.url("http", "other.test", "/y")), "https /y");
}

// Lines as curl writes and reads them; what curl skips is skipped, a name given twice keeps
// its later end, an expired policy is gone.
TEST(HstsFile, ReadAsCurlReadsIt) {
    HstsServer server;
    TempDirectory directory("hsts-lines");
    const auto file = directory.path() / "hsts.txt";
    std::ofstream(file) << "# Your HSTS cache. https://curl.se/docs/hsts.html\n"
                           "   # an indented comment\n"
                           "\n"
                           "hsts.test \"20200101 00:00:00\"\n"
                           "hsts.test \"21001231 23:59:59\"\n"
                           ".sub.hsts.test \"unlimited\"\n"
                           "other.test 20991231\n"
                           "127.0.0.1 \"unlimited\"\n";
    CurlHttpClient client(server.configuration().setHstsFileUtf8(file.string()));
    EXPECT_EQ(outcome(client, server.url("http", "hsts.test", "/a")), "https /a");
    EXPECT_EQ(outcome(client, server.url("http", "deep.sub.hsts.test", "/b")), "https /b");
    EXPECT_THAT(outcome(client, server.url("http", "other.test", "/c")), NotUpgraded());
    EXPECT_THAT(outcome(client, server.url("http", "127.0.0.1", "/d")), NotUpgraded());
    client.saveHsts();
    const std::string saved = readFile(file);
    EXPECT_THAT(saved, ::testing::EndsWith("hsts.test \"21001231 23:59:59\"\n"
                                           ".sub.hsts.test \"unlimited\"\n"));
}

// A new setting: the cache in force goes to its file, the new one is read from its own and
// serves every request from then on; the same setting again keeps what was learned.
TEST(HstsFile, ASettingChangeSavesTheOldCacheAndReadsTheNew) {
    HstsServer server;
    TempDirectory directory("hsts-change");
    const auto first = directory.path() / "first.txt";
    const auto second = directory.path() / "second.txt";
    std::ofstream(second) << "other.test \"unlimited\"\n";
    CurlHttpClient client(server.configuration());
    ClientConfiguration configuration = client.getClientConfiguration();
    client.setClientConfiguration(configuration.setHstsFileUtf8(first.string()));
    get(client, server.url("https", "hsts.test", "/sts"));
    client.setClientConfiguration(client.getClientConfiguration());  // the same again
    EXPECT_EQ(outcome(client, server.url("http", "hsts.test", "/a")), "https /a");

    client.setClientConfiguration(configuration.setHstsFileUtf8(second.string()));
    EXPECT_NE(readFile(first).find("\nhsts.test \""), std::string::npos);
    EXPECT_THAT(outcome(client, server.url("http", "hsts.test", "/b"), Road::Async), NotUpgraded());
    EXPECT_EQ(outcome(client, server.url("http", "other.test", "/c")), "https /c");

    client.setClientConfiguration(configuration.setHstsFile(u"").setKeepHsts(false));
    EXPECT_FALSE(client.getClientConfiguration().keepsHsts());
    EXPECT_THAT(outcome(client, server.url("http", "other.test", "/d"), Road::Async),
                NotUpgraded());
    EXPECT_THAT(outcome(client, server.url("http", "other.test", "/e")), NotUpgraded());
}

// The rules of the named-file module: a file that exists but cannot be read is refused, and the
// setting in force stays; nothing waits for a FIFO's writer.
TEST(HstsFile, AFileThatCannotBeReadIsRefused) {
    TempDirectory directory("hsts-refused");
    const auto fifo = directory.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = directory.path() / "large.txt";
    std::ofstream(large).put('#');
    std::filesystem::resize_file(large, ClientConfiguration::MAX_HSTS_FILE_SIZE + 1);
    for (const auto& path : {directory.path(), fifo, large}) {
        SCOPED_TRACE(path.string());
        EXPECT_THROW(CurlHttpClient(ClientConfiguration().setHstsFileUtf8(path.string())),
                     std::invalid_argument);
        CurlHttpClient client{ClientConfiguration()};
        EXPECT_THROW(
            client.setClientConfiguration(ClientConfiguration().setHstsFileUtf8(path.string())),
            std::invalid_argument);
        EXPECT_FALSE(client.getClientConfiguration().keepsHsts());
    }
    // A file missing yet is an empty cache; one that cannot be written is reported by a save.
    const auto unwritable = directory.path() / "no-such-folder" / "hsts.txt";
    CurlHttpClient client(ClientConfiguration().setHstsFileUtf8(unwritable.string()));
    EXPECT_THROW(client.saveHsts(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A device stays what it is: read as an empty cache, written into when saved.
TEST(HstsFile, ANullDeviceIsAnEmptyCacheThatStaysADevice) {
    TempDirectory directory("hsts-null");
    const auto null = directory.path() / "null";
    if (const auto skip = testsupport::makeCharacterDevice(null, 1, 3)) {
        GTEST_SKIP() << *skip;
    }
    HstsServer server;
    {
        CurlHttpClient client(server.configuration().setHstsFileUtf8(null.string()));
        get(client, server.url("https", "hsts.test", "/sts"));
        client.saveHsts();
    }
    EXPECT_TRUE(std::filesystem::is_character_file(null));
}

// Threads of both roads learning and following policies of several hosts at once, while the
// setting is taken again and again: every request goes where the cache says (TSan looks at
// the cache and the engines).
TEST(HstsConcurrency, LearningAndFollowingOnEveryThreadAtOnce) {
    HstsServer server;
    ClientConfiguration configuration = server.configuration();
    configuration.setKeepHsts(true).setMaxThreads(2).setMaxRequestsPerThread(4);
    CurlHttpClient client(configuration);
    get(client, server.url("https", "hsts.test", "/sts-sub"));
    const int rounds = testsupport::SANITIZED ? 10 : 40;
    std::atomic<int> right{0};
    testsupport::runTogether(6, [&](int t) {
        const Road road = t % 2 == 0 ? Road::Sync : Road::Async;
        for (int i = 0; i < rounds; ++i) {
            const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
            // Learned again and again: a policy that only lasts longer.
            if (i % 5 == 0) {
                right += outcome(client, server.url("https", "other.test", "/sts"), road) ==
                         "https /sts";
            } else {
                right += outcome(client, server.url("http", NAMES[i % 3], path), road) ==
                         "https " + path;
            }
            if (t == 0 && i % 10 == 0) {
                client.setClientConfiguration(client.getClientConfiguration());
            }
        }
    });
    EXPECT_EQ(right.load(), 6 * rounds);
    EXPECT_EQ(outcome(client, server.url("http", "other.test", "/z"), Road::Async), "https /z");
}

}  // namespace
