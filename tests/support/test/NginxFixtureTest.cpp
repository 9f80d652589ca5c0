#include "testsupport/NginxFixture.hpp"
#include "testsupport/NginxSuite.hpp"
#include "testsupport/TestPki.hpp"

#include "CurlRequest.hpp"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

using smoke::CurlRequest;

class NginxFixtureTest : public NginxSuite<NginxFixtureTest> {
protected:
    static CurlRequest httpsRequest() {
        CurlRequest curl;
        curl.set(CURLOPT_CAINFO, TestPki::shared().caFile().string()).set(CURLOPT_CAPATH, nullptr);
        return curl;
    }
};

TEST_F(NginxFixtureTest, ServesGeneratedFilesOverHttpOnOneConnection) {
    CurlRequest curl;

    const auto file = curl.perform(nginx->httpUrl("/files/64k.bin"));
    const auto first = curl.perform(nginx->httpUrl("/connection"));
    const auto second = curl.perform(nginx->httpUrl("/connection"));

    ASSERT_EQ(file.code, CURLE_OK) << file.error;
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, NginxFixture::expectedContent(64 * 1024));
    const auto connection = first.body.substr(0, first.body.find(' '));
    EXPECT_EQ(first.body, connection + " 2");
    EXPECT_EQ(second.body, connection + " 3");
}

TEST_F(NginxFixtureTest, LargeSparseFileHasItsFullLength) {
    CurlRequest curl;
    curl.set(CURLOPT_NOBODY, 1L);

    const auto result = curl.perform(nginx->httpUrl("/files/100m.bin"));

    EXPECT_EQ(result.status, 200);
    EXPECT_NE(result.headers.find("Content-Length: 104857600"), std::string::npos);
}

TEST_F(NginxFixtureTest, NegotiatesHttp2OverHttps) {
    auto curl = httpsRequest();
    curl.set(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS).set(CURLOPT_USERAGENT, "smoke-agent");

    const auto echo = curl.perform(nginx->httpsUrl("/echo?x=1"));
    const auto protocol = curl.perform(nginx->httpsLocalhostUrl("/protocol"));

    ASSERT_EQ(echo.code, CURLE_OK) << echo.error;
    EXPECT_EQ(echo.httpVersion, CURL_HTTP_VERSION_2_0);
    EXPECT_EQ(echo.body, "GET /echo?x=1 smoke-agent");
    EXPECT_EQ(protocol.body, "HTTP/2.0 https");
}

TEST_F(NginxFixtureTest, RedirectChainsEndAtEcho) {
    CurlRequest curl;
    curl.set(CURLOPT_FOLLOWLOCATION, 1L).set(CURLOPT_POSTFIELDS, "x").set(CURLOPT_USERAGENT, "a");

    const auto seeOther = curl.perform(nginx->httpUrl("/redirect/303/3"));

    ASSERT_EQ(seeOther.code, CURLE_OK) << seeOther.error;
    EXPECT_EQ(seeOther.redirects, 3);
    EXPECT_EQ(seeOther.body, "GET /echo a");
}

TEST(NginxFixtureOptions, ExtraServerBlocksUseTheirOwnPorts) {
    if (!NginxFixture::available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxFixture::Options options;
    options.https = false;
    options.files = {{"tiny.txt", 5}};
    options.extraPorts = 1;
    options.extraHttpConfig =
        "server { listen 127.0.0.1:@EXTRA_PORT_0@; location / { return 418 \"teapot\"; } }";
    NginxFixture nginx(options);
    CurlRequest curl;

    const auto extra = curl.perform("http://127.0.0.1:" + std::to_string(nginx.extraPort(0)) + "/");
    const auto file = curl.perform(nginx.httpUrl("/files/tiny.txt"));

    EXPECT_EQ(extra.status, 418);
    EXPECT_EQ(file.body, NginxFixture::expectedContent(5));
}

}  // namespace
}  // namespace testsupport
