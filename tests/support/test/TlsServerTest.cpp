#include "testsupport/ScriptedHttpServer.hpp"
#include "testsupport/TestPki.hpp"

#include "CurlRequest.hpp"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

using smoke::CurlRequest;

ScriptedHttpServer::Options tlsWith(TlsServerOptions tls) {
    ScriptedHttpServer::Options options;
    options.tls = std::move(tls);
    return options;
}

ScriptedHttpServer::Options tlsWith(ServerCertificate kind) {
    TlsServerOptions tls;
    tls.identity = TestPki::shared().identity(kind);
    return tlsWith(std::move(tls));
}

struct VerificationCase {
    ServerCertificate certificate;
    bool viaLocalhost;
    CURLcode expected;
};

void PrintTo(const VerificationCase& c, std::ostream* out) {
    *out << toString(c.certificate) << (c.viaLocalhost ? " via localhost" : " via 127.0.0.1");
}

class TlsVerification : public testing::TestWithParam<VerificationCase> {};

TEST_P(TlsVerification, LibcurlTrustingTheTestCaSeesTheExpectedOutcome) {
    const auto& param = GetParam();
    ScriptedHttpServer server(tlsWith(param.certificate));
    CurlRequest curl;
    curl.set(CURLOPT_CAINFO, TestPki::shared().caFile().string()).set(CURLOPT_CAPATH, nullptr);

    const auto result =
        curl.perform(param.viaLocalhost ? server.localhostUrl("/tls") : server.url("/tls"));

    EXPECT_EQ(result.code, param.expected) << result.error;
    if (param.expected == CURLE_OK) {
        ASSERT_TRUE(server.waitForRequests(1));
        EXPECT_EQ(server.requests().at(0).target, "/tls");
    } else {
        ASSERT_TRUE(server.waitForClosedConnections(1));
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsVerification,
    testing::Values(
        VerificationCase{ServerCertificate::Valid, false, CURLE_OK},
        VerificationCase{ServerCertificate::Valid, true, CURLE_OK},
        VerificationCase{ServerCertificate::WrongHost, false, CURLE_PEER_FAILED_VERIFICATION},
        VerificationCase{ServerCertificate::Expired, false, CURLE_PEER_FAILED_VERIFICATION},
        VerificationCase{ServerCertificate::SelfSigned, false, CURLE_PEER_FAILED_VERIFICATION},
        VerificationCase{ServerCertificate::UnrelatedCa, false, CURLE_PEER_FAILED_VERIFICATION}),
    [](const testing::TestParamInfo<VerificationCase>& test) {
        std::string name(toString(test.param.certificate));
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name + (test.param.viaLocalhost ? "_localhost" : "_ip");
    });

TEST(TlsVerification, UnrelatedCaCertificateIsTrustedByItsOwnCa) {
    ScriptedHttpServer server(tlsWith(ServerCertificate::UnrelatedCa));
    CurlRequest curl;
    curl.set(CURLOPT_CAINFO, TestPki::shared().unrelatedCaFile().string())
        .set(CURLOPT_CAPATH, nullptr);

    EXPECT_EQ(curl.perform(server.url()).code, CURLE_OK);
}

TEST(TlsProtocolLimits, Tls10OnlyServerIsRefusedByDefaultAndReachableAtSecurityLevelZero) {
    ScriptedHttpServer server(
        tlsWith(TlsServerOptions::tls10Only(TestPki::shared().identity(ServerCertificate::Valid))));
    const std::string ca = TestPki::shared().caFile().string();

    CurlRequest modern;
    modern.set(CURLOPT_CAINFO, ca).set(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_1);
    EXPECT_EQ(modern.perform(server.url()).code, CURLE_SSL_CONNECT_ERROR);

    CurlRequest legacy;
    legacy.set(CURLOPT_CAINFO, ca)
        .set(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_0)
        .set(CURLOPT_SSL_CIPHER_LIST, "DEFAULT@SECLEVEL=0");
    const auto result = legacy.perform(server.url());
    EXPECT_EQ(result.code, CURLE_OK) << result.error;
}

}  // namespace
}  // namespace testsupport
