// TLS servers the client must not trust, a CA file that is not there, and a server that
// resets the connection in the middle of an upload.
#include "FaultSupport.hpp"

#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TestPki.hpp>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

namespace reliability {
namespace {

using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using testsupport::ServerCertificate;
using testsupport::TestPki;

ClientConfiguration trustingTheTestCa() {
    ClientConfiguration configuration = oneHandle();
    configuration.setCertificateFileUtf8(TestPki::shared().caFile().string());
    return configuration;
}

ScriptedHttpServer::Options tlsWith(ServerCertificate kind) {
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions{TestPki::shared().identity(kind)};
    return options;
}

struct TlsFault {
    std::string name;
    ServerCertificate certificate;
    // Empty: the client's own CA file.
    std::string certificateFile;
    CURLcode code;
};

void PrintTo(const TlsFault& fault, std::ostream* out) {
    *out << fault.name;
}

class TlsFaultTest : public ::testing::TestWithParam<TlsFault> {};

TEST_P(TlsFaultTest, IsRefusedAndLeavesTheHandleClean) {
    const TlsFault& c = GetParam();
    ScriptedHttpServer untrusted(tlsWith(c.certificate));
    ScriptedHttpServer trusted(tlsWith(ServerCertificate::Valid), withOk([](auto&, auto&) {}));
    curl::CurlHttpClient client(trustingTheTestCa());

    HttpRequest request(HttpMethod::GET, untrusted.url("/secret"));
    if (!c.certificateFile.empty()) {
        request.setClientConfiguration(
            trustingTheTestCa().setCertificateFileUtf8(c.certificateFile));
    }
    EXPECT_EQ(outcomeOf([&] { client.makeRequest(std::move(request)); }),
              "curl " + std::to_string(c.code));
    EXPECT_EQ(untrusted.requestCount(), 0u);

    expectCleanHandle(client, trusted.url("/ok"));
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, TlsFaultTest,
    ::testing::Values(
        TlsFault{"Expired", ServerCertificate::Expired, "", CURLE_PEER_FAILED_VERIFICATION},
        TlsFault{"WrongHost", ServerCertificate::WrongHost, "", CURLE_PEER_FAILED_VERIFICATION},
        TlsFault{"SelfSigned", ServerCertificate::SelfSigned, "", CURLE_PEER_FAILED_VERIFICATION},
        TlsFault{"UnknownCa", ServerCertificate::UnrelatedCa, "", CURLE_PEER_FAILED_VERIFICATION},
        TlsFault{"CaFileMissing", ServerCertificate::Valid, "/nonexistent/reliability-ca.pem",
                 CURLE_SSL_CACERT_BADFILE}),
    [](const auto& test) { return test.param.name; });

// A peer that resets the connection while the client still sends makes the client's write fail
// with EPIPE. Unless libcurl sends with MSG_NOSIGNAL (synchronous requests, on this thread)
// or the thread blocks SIGPIPE (the I/O threads), the kernel raises SIGPIPE, whose default
// action ends the process: so the test puts that default action in place first.
struct ResetCase {
    std::string name;
    bool tls;
    bool async;
};

void PrintTo(const ResetCase& c, std::ostream* out) {
    *out << c.name;
}

class ResetMidUploadTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetMidUploadTest, FailsTheRequestAndNotTheProcess) {
    const ResetCase& c = GetParam();
    struct sigaction previous {};
    struct sigaction deadly {};
    deadly.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &deadly, &previous), 0);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr), 0);

    ScriptedHttpServer::Options options =
        c.tls ? tlsWith(ServerCertificate::Valid) : ScriptedHttpServer::Options{};
    options.bodyMode = ScriptedHttpServer::BodyMode::Deferred;
    ScriptedHttpServer server(options, withOk([](const ReceivedRequest&, Responder& out) {
                                  out.delay(std::chrono::milliseconds(50));
                                  out.abortConnection();
                              }));
    curl::CurlHttpClient client(trustingTheTestCa());

    const std::string body(32 * 1024 * 1024, 'u');
    HttpRequest request(HttpMethod::PUT, server.url("/upload"));
    request.setRequestBody(body);
    std::string outcome;
    if (c.async) {
        // The failure is read on the callback thread that reports it, so that no exception
        // object is shared between threads (ThreadSanitizer cannot see the reference count
        // that the C++ runtime keeps for it).
        std::promise<std::string> reported;
        client.makeAsyncRequest(
            std::move(request),
            CompletionHandler([&](HttpRequest, HttpResponse, std::exception_ptr error) {
                reported.set_value(outcomeOf([&] {
                    if (error) {
                        std::rethrow_exception(error);
                    }
                }));
            }));
        outcome = reported.get_future().get();
    } else {
        outcome = outcomeOf([&] { client.makeRequest(std::move(request)); });
    }
    EXPECT_EQ(outcome.rfind("curl ", 0), 0u) << outcome;

    if (!c.async) {
        expectCleanHandle(client, server.url("/ok"));
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ResetMidUploadTest,
                         ::testing::Values(ResetCase{"PlainSync", false, false},
                                           ResetCase{"TlsSync", true, false},
                                           ResetCase{"PlainAsync", false, true},
                                           ResetCase{"TlsAsync", true, true}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace reliability
