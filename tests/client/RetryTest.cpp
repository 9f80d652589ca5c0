// The retry policy on the synchronous road, against scripted failures on loopback: what is
// repeated and what is not, what the server sees each time, what the response and its report
// say, and how a wait ends early.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>

#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/Outcome.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::outcomeOf;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using namespace std::chrono_literals;

// Repeats at once, so that the tests wait for nothing but the wire.
RetryPolicy quickRetries(unsigned attempts) {
    return RetryPolicy().setMaxAttempts(attempts).setInitialDelay(0ms).setJitter(0);
}

ClientConfiguration retrying(RetryPolicy policy) {
    ClientConfiguration configuration;
    configuration.setConnectTimeout(10s).setRetryPolicy(policy);
    return configuration;
}

// Answers the first `failures` requests with the status (and "busy <n>" as body), then 200 with
// the request's body echoed.
ScriptedHttpServer::Handler failingFirst(int failures, int status,
                                         testsupport::Headers extra = {}) {
    auto count = std::make_shared<std::atomic<int>>(0);
    return [=](const ReceivedRequest& request, Responder& out) {
        const int n = (*count)++;
        if (n < failures) {
            out.respond(status, "Try Later", extra, "busy " + std::to_string(n));
        } else {
            out.respond(200, "OK", {}, "ok " + request.body);
        }
    };
}

TEST(SyncRetry, TransientStatusesAreRepeatedUntilAnAnswerComes) {
    for (const int status : {408, 429, 500, 502, 503, 504}) {
        ScriptedHttpServer server(failingFirst(2, status));
        CurlHttpClient client(retrying(quickRetries(3)));
        HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        EXPECT_EQ(response.getStatusCode(), 200) << status;
        // The bodies of the answers that were repeated never reach the response.
        EXPECT_EQ(response.getBodyAsString(), "ok ") << status;
        EXPECT_EQ(server.requestCount(), 3u) << status;
        const TransactionReport& report = response.getTransactionReport();
        EXPECT_EQ(report.getAttempts(), 3u);
        ASSERT_EQ(report.getRepeats().size(), 2u);
        EXPECT_EQ(report.getRepeats()[0].reason, RetryReason::TransientStatus);
        EXPECT_EQ(report.getRepeats()[0].statusCode, status);
        EXPECT_EQ(report.getRepeats()[1].statusCode, status);
    }
}

// An authentication round's 401 comes before the answer of each attempt: the answer is judged
// on its own.
TEST(SyncRetry, TheAnswerAfterAnAuthenticationRoundIsJudgedOnItsOwn) {
    auto answered = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server([answered](const ReceivedRequest& request, Responder& out) {
        if (!request.headers.has("Authorization")) {
            out.respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"test\""}});
        } else {
            out.respond((*answered)++ == 0 ? 503 : 200, "Status", {}, "answer");
        }
    });
    CurlHttpClient client(retrying(quickRetries(2)));
    const std::string url = "http://bob:secret@127.0.0.1:" + std::to_string(server.port()) + "/";
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, url));
    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getTransactionReport().getAttempts(), 2u);
    EXPECT_EQ(answered->load(), 2);
}

TEST(SyncRetry, OtherStatusesAndResponsesAreNotRepeated) {
    for (const int status : {200, 404, 501, 505}) {
        ScriptedHttpServer server(failingFirst(1, status));
        CurlHttpClient client(retrying(quickRetries(3)));
        HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        EXPECT_EQ(response.getStatusCode(), status);
        EXPECT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(response.getTransactionReport().getAttempts(), 1u);
    }
}

TEST(SyncRetry, TheLastAnswerStandsWhenEveryAttemptIsMade) {
    ScriptedHttpServer server(failingFirst(5, 503));
    CurlHttpClient client(retrying(quickRetries(3)));
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_EQ(response.getStatusCode(), 503);
    EXPECT_EQ(response.getBodyAsString(), "busy 2") << "the last answer whole";
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(response.getTransactionReport().getAttempts(), 3u);
}

TEST(SyncRetry, OffByDefault) {
    ScriptedHttpServer server(failingFirst(1, 503));
    CurlHttpClient client(ClientConfiguration{});
    EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
              503);
    EXPECT_EQ(server.requestCount(), 1u);
}

// A client whose verbose trace goes into the log.
std::unique_ptr<CurlHttpClient> tracedClient(
    const std::shared_ptr<testsupport::RecordingLogService>& log,
    ClientConfiguration configuration) {
    ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "", 1);
    auto client = std::make_unique<CurlHttpClient>(nullptr, nullptr, log, std::move(configuration));
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    return client;
}

// The trace's lines about attempts that ended, from ": attempt" on.
std::vector<std::string> attemptLines(const testsupport::RecordingLogService& log) {
    std::vector<std::string> lines;
    for (const std::string& message : log.messages()) {
        if (message.find(" ended with ") != std::string::npos) {
            lines.push_back(message.substr(message.find(": attempt")));
        }
    }
    return lines;
}

TEST(SyncRetry, ARefusedConnectionIsRepeatedAndTheFailureStands) {
    const testsupport::UnusedPort refused;
    for (const bool onConnections : {true, false}) {
        auto log = std::make_shared<testsupport::RecordingLogService>();
        auto client = tracedClient(
            log, retrying(quickRetries(3).setRetryOnConnectionFailures(onConnections)));
        EXPECT_EQ(
            outcomeOf([&] { client->makeRequest(HttpRequest(HttpMethod::GET, refused.url())); }),
            "curl 7");
        EXPECT_EQ(attemptLines(*log).size(), onConnections ? 3u : 0u)
            << testing::PrintToString(attemptLines(*log));
    }
}

// A proxy that wants credentials answered the CONNECT: no connection failed (libcurl 8.20 and
// later report it as CURLE_COULDNT_CONNECT, earlier ones as CURLE_RECV_ERROR).
TEST(SyncRetry, AProxyThatAsksForCredentialsIsNotRepeated) {
    testsupport::ForwardProxy proxy(testsupport::ForwardProxy::Credentials{"alice", "secret"});
    ScriptedHttpServer::Options tls;
    tls.tls = testsupport::TlsServerOptions{
        testsupport::TestPki::shared().identity(testsupport::ServerCertificate::Valid)};
    ScriptedHttpServer origin(tls);
    ClientConfiguration configuration = retrying(quickRetries(3));
    configuration.setCertificateFile(
        fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
    CurlHttpClient client(nullptr,
                          std::make_shared<foundation::httpproxy::FixedProxySelector>(
                              foundation::httpproxy::Proxy(proxy.host(), proxy.port())),
                          nullptr, configuration);
    const std::string outcome =
        outcomeOf([&] { client.makeRequest(HttpRequest(HttpMethod::GET, origin.url("/"))); });
    EXPECT_THAT(outcome, testing::AnyOf("curl 7", "curl 56"));
    EXPECT_EQ(proxy.requestCount(), 1u);
}

TEST(SyncRetry, ATimeOutIsRepeated) {
    auto count = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server([count](const ReceivedRequest&, Responder& out) {
        if ((*count)++ == 0) {
            out.stall();
        } else {
            out.respond(200, "OK", {}, "late");
        }
    });
    ClientConfiguration configuration = retrying(quickRetries(2));
    configuration.setTransferTimeout(300ms);
    CurlHttpClient client(configuration);
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_EQ(response.getBodyAsString(), "late");
    ASSERT_EQ(response.getTransactionReport().getRepeats().size(), 1u);
    EXPECT_EQ(response.getTransactionReport().getRepeats()[0].reason, RetryReason::Timeout);
    EXPECT_EQ(response.getTransactionReport().getRepeats()[0].curlCode, 28);
}

TEST(SyncRetry, AnyFailureOnlyWhenAsked) {
    // A response cut in its body: not transient by curl's rules.
    auto count = std::make_shared<std::atomic<int>>(0);
    const auto cutFirst = [count](const ReceivedRequest&, Responder& out) {
        if ((*count)++ == 0) {
            out.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
            out.closeConnection();
        } else {
            out.respond(200, "OK", {}, "whole body");
        }
    };
    {
        ScriptedHttpServer server(cutFirst);
        CurlHttpClient client(retrying(quickRetries(3)));
        EXPECT_EQ(
            outcomeOf([&] { client.makeRequest(HttpRequest(HttpMethod::GET, server.url())); }),
            "curl 18");
    }
    *count = 0;
    ScriptedHttpServer server(cutFirst);
    CurlHttpClient client(retrying(quickRetries(3).setRetryOnAnyFailure(true)));
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url()));
    EXPECT_EQ(response.getBodyAsString(), "whole body") << "the half body was dropped";
    EXPECT_EQ(response.getTransactionReport().getRepeats().at(0).reason, RetryReason::AnyFailure);
}

struct MethodCase {
    std::string method;
    bool repeated;
};

class RetryMethods : public testing::TestWithParam<MethodCase> {};

// Only what may be sent twice is sent twice on the client's own account.
TEST_P(RetryMethods, OnlyIdempotentOnesAreRepeated) {
    ScriptedHttpServer server(failingFirst(1, 503));
    CurlHttpClient client(retrying(quickRetries(2)));
    HttpRequest request(GetParam().method, server.url("/"));
    HttpResponse response = client.makeRequest(std::move(request));
    EXPECT_EQ(server.requestCount(), GetParam().repeated ? 2u : 1u);
    EXPECT_EQ(response.getStatusCode(), GetParam().repeated ? 200 : 503);
}

INSTANTIATE_TEST_SUITE_P(SyncRetry, RetryMethods,
                         testing::Values(MethodCase{"GET", true}, MethodCase{"HEAD", true},
                                         MethodCase{"PUT", true}, MethodCase{"DELETE", true},
                                         MethodCase{"OPTIONS", true}, MethodCase{"TRACE", true},
                                         MethodCase{"POST", false}, MethodCase{"PATCH", false},
                                         MethodCase{"PROPFIND", false},
                                         MethodCase{"options", false}),
                         [](const testing::TestParamInfo<MethodCase>& test) {
                             return test.param.method;
                         });

struct BodyCase {
    std::string name;
    bool chunked;
};

class RetryBodies : public testing::TestWithParam<BodyCase> {};

// A repeated request sends its body whole again, from where its stream started.
TEST_P(RetryBodies, AreRewoundBeforeARepeat) {
    ScriptedHttpServer server(failingFirst(1, 503));
    CurlHttpClient client(retrying(quickRetries(2).setRepeatNonIdempotent(true)));
    HttpRequest request(HttpMethod::POST, server.url("/"));
    auto body = std::make_unique<std::istringstream>("skip|the body itself");
    body->seekg(5);  // the body starts where its stream stands
    request.setRequestBody(std::move(body));
    if (GetParam().chunked) {
        request.getHeaders().addHeader("Transfer-Encoding", "chunked");
    } else {
        request.getHeaders().addHeader("Content-Length", "15");
    }
    HttpResponse response = client.makeRequest(std::move(request));
    EXPECT_EQ(response.getBodyAsString(), "ok the body itself");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[0].body, "the body itself");
    EXPECT_EQ(server.requests()[1].body, "the body itself");
}

INSTANTIATE_TEST_SUITE_P(SyncRetry, RetryBodies,
                         testing::Values(BodyCase{"WithLength", false}, BodyCase{"Chunked", true}),
                         [](const testing::TestParamInfo<BodyCase>& test) {
                             return test.param.name;
                         });

// A stream buffer that reads once and cannot seek, like a pipe.
class OneWayBuffer : public std::streambuf {
public:
    explicit OneWayBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

class OneWayStream : public std::istream {
public:
    explicit OneWayStream(std::string bytes) : std::istream(nullptr), buffer_(std::move(bytes)) {
        rdbuf(&buffer_);
    }

private:
    OneWayBuffer buffer_;
};

TEST(SyncRetry, ABodyThatCannotBeRewoundIsNotRepeated) {
    ScriptedHttpServer server(failingFirst(1, 503));
    CurlHttpClient client(retrying(quickRetries(3)));
    HttpRequest request(HttpMethod::PUT, server.url("/"), {{"Transfer-Encoding", "chunked"}});
    request.setRequestBody(std::make_unique<OneWayStream>("once"));
    HttpResponse response = client.makeRequest(std::move(request));
    EXPECT_EQ(response.getStatusCode(), 503);
    EXPECT_EQ(response.getBodyAsString(), "busy 0") << "the answer whole, since it stands";
    EXPECT_EQ(server.requestCount(), 1u);
}

// A download into a file: the error page of the answer that is repeated never reaches it.
TEST(SyncRetry, ABodyStreamOfTheConsumerGetsOnlyTheLastAnswer) {
    const testsupport::TempDirectory folder;
    const std::string path = (folder.path() / "download").string();
    ScriptedHttpServer server(failingFirst(2, 503));
    CurlHttpClient client(retrying(quickRetries(3)));
    {
        auto file = std::make_unique<std::fstream>(path, std::ios::out | std::ios::binary);
        HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")),
                                                   HttpResponse(std::move(file)));
        EXPECT_EQ(response.getStatusCode(), 200);
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ok ");
}

// A failure after part of the body went into the consumer's stream cannot start over there.
TEST(SyncRetry, AFailureAfterBodyBytesInTheConsumersStreamIsNotRepeated) {
    auto count = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server([count](const ReceivedRequest&, Responder& out) {
        if ((*count)++ == 0) {
            out.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
            out.closeConnection();
        } else {
            out.respond(200, "OK", {}, "whole body");
        }
    });
    CurlHttpClient client(retrying(quickRetries(3).setRetryOnAnyFailure(true)));
    auto stream = std::make_unique<std::stringstream>();
    EXPECT_EQ(outcomeOf([&] {
                  client.makeRequest(HttpRequest(HttpMethod::GET, server.url()),
                                     HttpResponse(std::move(stream)));
              }),
              "curl 18");
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(SyncRetry, RetryAfterIsWaitedFor) {
    ScriptedHttpServer server(failingFirst(1, 503, {{"Retry-After", "1"}}));
    CurlHttpClient client(retrying(quickRetries(2)));
    const auto start = std::chrono::steady_clock::now();
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getTransactionReport().getRepeats().at(0).wait, 1000ms);
}

TEST(SyncRetry, ARetryAfterPastTheBoundOrTheBudgetEndsTheRepeats) {
    for (const RetryPolicy& policy :
         {quickRetries(3).setMaxRetryAfter(5s), quickRetries(3).setBudget(10s)}) {
        ScriptedHttpServer server(failingFirst(1, 503, {{"Retry-After", "3600"}}));
        CurlHttpClient client(retrying(policy));
        HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        EXPECT_EQ(response.getStatusCode(), 503);
        EXPECT_EQ(response.getBodyAsString(), "busy 0");
        EXPECT_EQ(response.getTransactionReport().getRetryAfter(), 3600s);
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

TEST(SyncRetry, ARequestsOwnPolicyDecidesForIt) {
    ScriptedHttpServer server(failingFirst(1, 503));
    CurlHttpClient client(retrying(quickRetries(3)));
    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setClientConfiguration(ClientConfiguration());
    EXPECT_EQ(client.makeRequest(std::move(request)).getStatusCode(), 503);

    CurlHttpClient plain(ClientConfiguration{});
    HttpRequest own(HttpMethod::GET, server.url("/"));
    own.setClientConfiguration(retrying(quickRetries(2)));
    EXPECT_EQ(plain.makeRequest(std::move(own)).getStatusCode(), 200);
}

TEST(SyncRetry, TheVerboseTraceSaysWhatWasRepeatedAndWhy) {
    auto log = std::make_shared<testsupport::RecordingLogService>();
    ScriptedHttpServer server(failingFirst(2, 503));
    auto client = tracedClient(log, retrying(quickRetries(2)));
    client->makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_THAT(attemptLines(*log),
                ElementsAre(": attempt 1 of 2 ended with HTTP status 503 (transient status); "
                            "attempt 2 in 0 ms",
                            ": attempt 2 ended with HTTP status 503; not repeated: every attempt "
                            "is made"));
}

// The caller's thread waits out the back-off, unless everything is cancelled meanwhile.
TEST(SyncRetry, ACancelAllEndsTheWaitBetweenAttempts) {
    ScriptedHttpServer server(failingFirst(5, 503));
    CurlHttpClient client(retrying(quickRetries(3).setInitialDelay(10min)));
    auto outcome = std::async(std::launch::async, [&] {
        return outcomeOf([&] { client.makeRequest(HttpRequest(HttpMethod::GET, server.url())); });
    });
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    // The request waits now, or is about to: a cancel-all before the wait would not reach it.
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (outcome.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < bound) {
        client.cancelAllAsyncRequests();
    }
    ASSERT_EQ(outcome.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "cancelled");
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
