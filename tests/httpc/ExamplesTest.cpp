// The README's example hosts, run as a new user first runs them: on a URL that is refused. The
// failure is caught after the host that made it is gone, so this is where a failure that did
// not outlive its bundle would crash.
#include "ChildProcess.hpp"

#include <testsupport/TempDirectory.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
                                           Example{"fivejobs", FIVEJOBS_PATH}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
