// The README's example hosts, run as a new user first runs them: on a URL that is refused. The
// failure is caught after the host that made it is gone, so this is where a failure that did
// not outlive its bundle would crash. And the observer examples' output on a server that
// answers.
#include "ChildProcess.hpp"

#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Example {
    std::string name;
    std::string path;
};

class ExamplesTest : public ::testing::TestWithParam<Example> {};

TEST_P(ExamplesTest, PrintTheFailureOfARefusedUrlAndExitWithOne) {
    const testsupport::UnusedPort refused;
    const testsupport::TempDirectory folder;
    const auto& example = GetParam();
    std::vector<std::string> arguments{refused.url()};
    if (example.name == "everyday" || example.name == "fivejobs") {
        arguments.push_back((folder.path() / "download").string());
    }
    const auto result = httpctest::runProcess(example.path, arguments,
                                              {{"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // libcurl's words differ between versions; the code does not.
    EXPECT_THAT(result.err, ::testing::StartsWith(example.name + ": "));
    EXPECT_THAT(result.err, ::testing::EndsWith("(CURLcode=7)\n"));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplesTest,
                         ::testing::Values(Example{"quickstart", QUICKSTART_PATH},
                                           Example{"everyday", EVERYDAY_PATH},
                                           Example{"request-metrics", REQUEST_METRICS_PATH},
                                           Example{"request-log", REQUEST_LOG_PATH},
                                           Example{"fivejobs", FIVEJOBS_PATH}),
                         [](const auto& test) {
                             std::string name = test.param.name;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The observers' output for a server that answers, and for one that first says "try later".
TEST(ObserverExamples, WriteOneMetricsLinePerRequest) {
    testsupport::ScriptedHttpServer server;
    const auto result =
        httpctest::runProcess(REQUEST_METRICS_PATH, {server.url("/a"), server.url("/b")},
                              {{"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 6u) << result.out;
    for (const std::string& line : all) {
        EXPECT_THAT(line, ::testing::MatchesRegex("request=[0-9]+ GET http://127.0.0.1:[0-9]+/[ab] "
                                                  "status=200 attempts=1 queued_us=[0-9]+ "
                                                  "connect_us=[0-9]+ tls_us=-1 "
                                                  "first_byte_us=[0-9]+ total_us=[0-9]+ "
                                                  "peer=127.0.0.1:[0-9]+ http=HTTP/1.1 "
                                                  "connection=(new|reused)"));
    }
    EXPECT_THAT(all[1], ::testing::HasSubstr("connection=reused"));
}

TEST(ObserverExamples, LogEveryEventAndWhyARequestWasRepeated) {
    std::atomic<int> seen{0};
    testsupport::ScriptedHttpServer server(
        [&](const testsupport::ReceivedRequest&, testsupport::Responder& out) {
            out.respond(seen++ == 0 ? 503 : 200, "Status", {}, "body");
        });
    const auto result = httpctest::runProcess(REQUEST_LOG_PATH, {server.url("/")},
                                              {{"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("attempt 1 +"));
    EXPECT_THAT(result.out, ::testing::ContainsRegex(
                                "INFO request 0 attempt 1 \\+[0-9]+ us: repeat after transient "
                                "status 503, next attempt in [0-9]+ ms"));
    EXPECT_THAT(result.out, ::testing::ContainsRegex(
                                "INFO request 0 attempt 2 \\+[0-9]+ us: connected to 127.0.0.1:"));
    EXPECT_THAT(result.out, ::testing::HasSubstr(": finished 200 after 2 attempt(s)"));
    EXPECT_THAT(result.out, ::testing::HasSubstr(server.url("/") + ": 200"));
}

}  // namespace
