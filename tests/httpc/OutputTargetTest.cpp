#include "httpc/output/OutputTarget.hpp"

#include "httpc/output/ExitCodes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <testsupport/Files.hpp>
#include <testsupport/TempDirectory.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using httpc::OutputTarget;
using testing::HasSubstr;

using testsupport::entriesIn;
using testsupport::readFile;

ino_t inodeOf(const fs::path& path) {
    // Value-initialised, and checked with EXPECT because the fatal ASSERT macros only compile in
    // functions returning void.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

class OutputTargetTest : public testing::TestWithParam<bool> {
protected:
    bool spooled() const { return GetParam(); }

    // Must stay declared before file_, whose initialiser calls directory_.path(); members are
    // initialised in declaration order.
    testsupport::TempDirectory directory_{"httpc-output"};
    fs::path file_ = directory_.path() / "body.bin";
};

TEST_P(OutputTargetTest, WritesTheFileInPlace) {
    // At 27 characters the old content outlasts both results (10 bytes direct, 18 with the head),
    // so a missing truncation would show as a leftover tail.
    directory_.write("body.bin", "an older and longer content");
    const auto inode = inodeOf(file_);
    OutputTarget target(file_.string(), spooled());
    *target.bodyStream() << "0123456789";
    EXPECT_EQ(target.bodyBytes(), 10u);
    // A head can only be put in front while the body is still held back; the direct run passes
    // none, as its body already starts the file.
    target.commit(spooled() ? "HEAD\r\n\r\n" : "");
    EXPECT_EQ(readFile(file_), spooled() ? "HEAD\r\n\r\n0123456789" : "0123456789");
    // Replacing the file by renaming another over it would change the inode.
    EXPECT_EQ(inodeOf(file_), inode);
    EXPECT_EQ(entriesIn(directory_.path()), 1u) << "no spool or temporary file left";
}

TEST_P(OutputTargetTest, AFileIsOnlyTouchedOnceTheBodyArrives) {
    directory_.write("body.bin", "old");
    OutputTarget target(file_.string(), spooled());
    // Construction alone must neither truncate nor replace the file.
    EXPECT_EQ(readFile(file_), "old");
    *target.bodyStream() << "new";
    // A spooled body waits for commit(); a direct one is in the file at once.
    EXPECT_EQ(readFile(file_), spooled() ? "old" : "new");
    target.commit("");
    EXPECT_EQ(readFile(file_), "new");
}

TEST_P(OutputTargetTest, AnEmptyBodyStillMakesTheFile) {
    OutputTarget created(file_.string(), spooled());
    // With no body written, commit() itself has to create the file, or below cut the three old
    // bytes to zero.
    created.commit("");
    ASSERT_TRUE(fs::exists(file_));
    EXPECT_EQ(fs::file_size(file_), 0u);

    directory_.write("body.bin", "old");
    OutputTarget truncated(file_.string(), spooled());
    truncated.commit("");
    EXPECT_EQ(fs::file_size(file_), 0u);
}

TEST_P(OutputTargetTest, DiscardLeavesWhatWasThere) {
    const auto untouched = directory_.write("untouched.bin", "old");
    const auto partial = directory_.write("partial.bin", "old");
    {
        OutputTarget target(untouched.string(), spooled());
        target.discard();
    }
    {
        OutputTarget target(partial.string(), spooled());
        *target.bodyStream() << "part";
    }
    { OutputTarget target((directory_.path() / "absent.bin").string(), spooled()); }
    EXPECT_EQ(readFile(untouched), "old");
    // Only a direct body got as far as the file.
    EXPECT_EQ(readFile(partial), spooled() ? "old" : "part");
    // The two files written above: absent.bin was never created, and no spool is left.
    EXPECT_EQ(entriesIn(directory_.path()), 2u);
}

TEST_P(OutputTargetTest, RemoveOnErrorRemovesOnlyAFileItOpened) {
    const auto written = directory_.write("written.bin", "old");
    const auto notOpened = directory_.write("not-opened.bin", "old");
    {
        // The third argument turns on removal when the target ends without a commit.
        OutputTarget target(written.string(), spooled(), true);
        *target.bodyStream() << "part";
    }
    {
        OutputTarget target(notOpened.string(), spooled(), true);
        target.discard();
    }
    // A spooled body never reached its file: there is nothing of this run's to remove.
    EXPECT_EQ(fs::exists(written), spooled());
    EXPECT_EQ(readFile(notOpened), "old");
}

// --no-clobber: the body goes to the first free name.N, which path() then names, and a
// failure removes that file alone; with name.1 to name.99 taken too, nothing is written.
TEST_P(OutputTargetTest, KeepingExistingFilesWritesBesideThem) {
    directory_.write("body.bin", "old");
    directory_.write("body.bin.1", "older");
    {
        OutputTarget target(file_.string(), spooled());
        target.keepExistingFiles();
        *target.bodyStream() << "new";
        target.commit("");
        EXPECT_EQ(target.path(), file_.string() + ".2");
    }
    {
        OutputTarget target(file_.string(), spooled(), true);
        target.keepExistingFiles();
        *target.bodyStream() << "part";
        if (spooled()) {
            target.commit("");
        }
        EXPECT_EQ(target.path(), file_.string() + ".3");
        target.discard();
    }
    EXPECT_EQ(readFile(file_), "old");
    EXPECT_EQ(readFile(file_.string() + ".1"), "older");
    EXPECT_EQ(readFile(file_.string() + ".2"), "new");
    EXPECT_EQ(fs::exists(file_.string() + ".3"), spooled()) << "removed on error unless committed";
    for (int n = 3; n < 100; ++n) {
        directory_.write("body.bin." + std::to_string(n), "taken");
    }
    OutputTarget full(file_.string(), spooled());
    full.keepExistingFiles();
    *full.bodyStream() << "more";
    EXPECT_THROW(full.commit(""), httpc::TransferError);
    EXPECT_EQ(full.path(), file_.string());
    EXPECT_FALSE(fs::exists(file_.string() + ".100"));
}

INSTANTIATE_TEST_SUITE_P(OutputTarget, OutputTargetTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& test) {
                             return test.param ? "Spooled" : "Direct";
                         });

TEST(OutputTarget, RemoveOnErrorNeverRemovesASymbolicLink) {
    testsupport::TempDirectory directory("httpc-output");
    const auto target = directory.write("target.bin", "old");
    const auto link = directory.path() / "link.bin";
    fs::create_symlink(target, link);
    {
        OutputTarget output(link.string(), false, true);
        *output.bodyStream() << "part";
    }
    // is_symlink() examines the link itself, whereas exists() would follow it.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "part");
}

TEST(OutputTarget, FileThatCannotBeOpenedIsWriteErrorNamingIt) {
    testsupport::TempDirectory directory("httpc-output");
    const auto path = (directory.path() / "missing-folder" / "x").string();
    for (const bool withBody : {true, false}) {
        OutputTarget target(path, false);
        if (withBody) {
            auto body = target.bodyStream();
            *body << "data";
            EXPECT_TRUE(body->bad());
            ASSERT_TRUE(target.failure());
            EXPECT_THAT(*target.failure(), HasSubstr("Failed to open the file " + path));
        }
        try {
            target.commit("");
            FAIL() << "committed";
        } catch (const httpc::TransferError& e) {
            EXPECT_EQ(e.exitCode(), httpc::exitcode::WRITE_ERROR);
            EXPECT_THAT(e.what(), HasSubstr(path));
        }
    }
}

}  // namespace
