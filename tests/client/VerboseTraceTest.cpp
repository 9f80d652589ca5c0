// The verbose trace of real transfers keeps every secret out of the log, over HTTP/2 too,
// where libcurl also lists each request header in a remark of its own.
#include "curl/client/CurlHttpClient.hpp"

#include <testsupport/NginxFixture.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/TestPki.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testing::HasSubstr;
using testing::Not;
using testsupport::NginxFixture;

class VerboseTraceOverHttp2 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxFixture::available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxFixture::Options options;
        // Asks for credentials whatever it gets, so libcurl answers the challenge with the
        // URL's, and sets a cookie of its own.
        options.extraServerConfig =
            "    location = /private { add_header WWW-Authenticate 'Basic realm=\"t\"' always; "
            "add_header Set-Cookie 'server=SETCOOKIE-SECRET; Path=/' always; return 401; }\n";
        nginx = std::make_unique<NginxFixture>(options);
        ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "", 1);
    }
    void TearDown() override { ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE"); }

    static ClientConfiguration trustingTheTestCa() {
        ClientConfiguration configuration;
        configuration.setCertificateFile(
            fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
        return configuration;
    }

    std::unique_ptr<NginxFixture> nginx;
    std::shared_ptr<testsupport::RecordingLogService> log =
        std::make_shared<testsupport::RecordingLogService>();
};

TEST_F(VerboseTraceOverHttp2, NoSecretReachesTheLogInAnyForm) {
    const std::string bearer = "BEARER-SECRET-7f3a";
    const std::string cookie = "COOKIE-SECRET-91c2";
    const std::string password = "PW-SECRET-55d0";
    // "alice:PW-SECRET-55d0", as a Basic answer carries it
    const std::string basic = "YWxpY2U6UFctU0VDUkVULTU1ZDA=";
    CurlHttpClient client(nullptr, nullptr, log, trustingTheTestCa());

    const std::string url = "https://alice:" + password +
                            "@127.0.0.1:" + std::to_string(nginx->httpsPort()) + "/private";
    HttpRequest request(HttpMethod::GET, url,
                        {{"Authorization", "Bearer " + bearer}, {"Cookie", "sid=" + cookie}});
    HttpResponse response = client.makeRequest(std::move(request));
    EXPECT_EQ(response.getStatusCode(), 401);
    // Basic credentials from the URL alone, answering the challenge.
    HttpResponse challenged = client.makeRequest(HttpRequest(HttpMethod::GET, url));
    EXPECT_EQ(challenged.getStatusCode(), 401);

    // Over HTTP/2, with the request headers listed in remarks, all redacted. libcurl 7.88
    // writes them as "h2h3 [name: value]", 8.x as "[HTTP/2] [<stream>] [name: value]".
    const auto remarks = [&](const std::string& header) {
        const std::regex form("Http Client <> (h2h3 |\\[HTTP/2\\] \\[[0-9]+\\] )\\[" + header +
                              "\\]");
        std::size_t n = 0;
        for (const std::string& message : log->messages()) {
            n += std::regex_match(message, form) ? 1u : 0u;
        }
        return n;
    };
    EXPECT_GE(remarks(":method: GET"), 2u);
    EXPECT_GE(remarks("authorization: \\[redacted\\]"), 2u);
    EXPECT_GE(remarks("cookie: \\[redacted\\]"), 1u);
    EXPECT_GE(log->count("Http Client <= Header: set-cookie: [redacted]"), 2u);
    for (const std::string& message : log->messages()) {
        for (const std::string& secret :
             {bearer, cookie, password, basic, std::string("SETCOOKIE-SECRET")}) {
            EXPECT_THAT(message, Not(HasSubstr(secret)));
        }
    }
}

}  // namespace
