// Reading a client's configuration back, and a request's own configuration replacing the
// client's as a whole: a host starts from getClientConfiguration() to change one setting.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TestPki.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using namespace std::chrono_literals;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using testsupport::ServerCertificate;
using testsupport::TestPki;

std::u16string testCaFile() {
    return fl::filesystem::detail::from_utf8(TestPki::shared().caFile().string());
}

TEST(ClientConfigurationGetter, GivesTheConfigurationInForceWithTheSizesAsBuilt) {
    ClientConfiguration built;
    built.setMaxThreads(2).setMaxRequestsPerThread(3).setFollowRedirects(false).setMaxRedirects(4);
    built.setCertificateFile(testCaFile()).setConnectTimeout(7s);
    CurlHttpClient client(built);
    const HttpClient& asService = client;

    ClientConfiguration seen = asService.getClientConfiguration();
    EXPECT_EQ(seen.maxThreads(), 2u);
    EXPECT_EQ(seen.maxRequestsPerThread(), 3u);
    EXPECT_FALSE(seen.followRedirects());
    EXPECT_EQ(seen.maxRedirects(), 4);
    EXPECT_EQ(seen.certificateFile(), testCaFile());
    EXPECT_EQ(seen.connectTimeout(), 7s);

    ClientConfiguration later;
    later.setMaxThreads(9).setMaxRequestsPerThread(9).setTransferTimeout(5s);
    client.setClientConfiguration(later);
    seen = asService.getClientConfiguration();
    EXPECT_EQ(seen.maxThreads(), 2u);  // the pools keep the sizes they were built with
    EXPECT_EQ(seen.maxRequestsPerThread(), 3u);
    EXPECT_TRUE(seen.followRedirects());
    EXPECT_TRUE(seen.certificateFile().empty());
    EXPECT_EQ(seen.transferTimeout(), 5s);
}

struct PerRequestCase {
    std::string name;
    // Builds the request's own configuration from the client's.
    std::function<ClientConfiguration(const HttpClient&)> make;
    // What the request ends with: its status code, or -1 for a refused certificate.
    int outcome;
};

class PerRequestConfiguration : public ::testing::TestWithParam<PerRequestCase> {};

// The client trusts only the test CA and follows no redirects; the server is on TLS and
// redirects /start to /end.
TEST_P(PerRequestConfiguration, ReplacesTheClientsConfigurationAsAWhole) {
    ScriptedHttpServer::Options tls;
    tls.tls = testsupport::TlsServerOptions{TestPki::shared().identity(ServerCertificate::Valid)};
    ScriptedHttpServer server(tls, [](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/start") {
            out.respond(302, "Found", {{"Location", "/end"}});
        } else {
            out.respond(200, "OK", {}, "end");
        }
    });
    ClientConfiguration configuration;
    configuration.setCertificateFile(testCaFile()).setFollowRedirects(false);
    CurlHttpClient client(configuration);

    HttpRequest request(HttpMethod::GET, server.url("/start"));
    request.setClientConfiguration(GetParam().make(client));
    if (GetParam().outcome < 0) {
        try {
            client.makeRequest(std::move(request));
            ADD_FAILURE() << "the server's certificate was accepted";
        } catch (const HttpRequestFailedException& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("(CURLcode=60)"));
        }
        return;
    }
    EXPECT_EQ(client.makeRequest(std::move(request)).getStatusCode(), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PerRequestConfiguration,
    ::testing::Values(
        // Copied from the client: CA file and no-redirects stay, only the time-out changes.
        PerRequestCase{"CopiedAndChanged",
                       [](const HttpClient& client) {
                           return client.getClientConfiguration().setTransferTimeout(20s);
                       },
                       302},
        // Copied and told to follow: the redirect is followed over the same trust.
        PerRequestCase{"CopiedAndFollowing",
                       [](const HttpClient& client) {
                           return client.getClientConfiguration().setFollowRedirects(true);
                       },
                       200},
        // Made from scratch with only a time-out: the client's CA file is not in it, so the
        // system trust store decides and refuses the test CA.
        PerRequestCase{
            "MadeFromScratch",
            [](const HttpClient&) { return ClientConfiguration().setTransferTimeout(20s); }, -1}),
    [](const auto& test) { return test.param.name; });

}  // namespace
