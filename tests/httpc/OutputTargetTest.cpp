#include "httpc/OutputTarget.hpp"

#include "httpc/ExitCodes.hpp"

#include <gtest/gtest.h>

#include <testsupport/TempDirectory.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using httpc::OutputTarget;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

class OutputTargetTest : public testing::TestWithParam<bool> {
protected:
    testsupport::TempDirectory directory_{"httpc-output"};
    fs::path file_ = directory_.path() / "body.bin";
};

TEST_P(OutputTargetTest, FileAppearsOnlyOnCommit) {
    OutputTarget target(file_.string(), GetParam());
    *target.bodyStream() << "0123456789";
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(target.bodyBytes(), 10u);
    target.commit(GetParam() ? "HEAD\r\n\r\n" : "");
    EXPECT_EQ(readFile(file_), GetParam() ? "HEAD\r\n\r\n0123456789" : "0123456789");
    EXPECT_EQ(entries(directory_.path()), 1u);
}

TEST_P(OutputTargetTest, DiscardLeavesNothing) {
    {
        OutputTarget target(file_.string(), GetParam());
        *target.bodyStream() << "partial";
        target.discard();
    }
    {
        OutputTarget dropped(file_.string(), GetParam());
        *dropped.bodyStream() << "partial";
    }
    EXPECT_EQ(entries(directory_.path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(OutputTarget, OutputTargetTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Spooled" : "Direct";
                         });

TEST(OutputTarget, UncreatableFileIsWriteError) {
    try {
        OutputTarget target("/nonexistent-folder/x", false);
        FAIL() << "created";
    } catch (const httpc::TransferError& e) {
        EXPECT_EQ(e.exitCode(), httpc::exitcode::writeError);
    }
}

}  // namespace
