// Reading a whole file that a user named: regular files are read, what could wait for ever is
// refused where nothing may wait, and every read stops at its bound.
#include "NamedFileFailure.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>
#include <fl/filesystem/UniqueFd.hpp>

#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/TempDirectory.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;
using filesystemtest::failureOf;
using fl::filesystem::FileError;
using fl::filesystem::readNamedFile;
using fl::filesystem::Waiting;
using testing::HasSubstr;
using testsupport::BoundSocket;
using testsupport::TempDirectory;

constexpr std::uint64_t MiB = 1024 * 1024;

struct ReadCase {
    std::string name;
    // Puts what the case reads at `path` inside the folder; a text to skip the case with.
    std::function<std::optional<std::string>(const TempDirectory& folder, const fs::path& path)>
        make;
    bool asCurl;
    std::uint64_t limit;
    // The content read, or the failure's code and a part of its message.
    std::optional<std::string> content;
    std::errc code = std::errc();
    std::string message = {};
    // A socket is bound at the path instead, for as long as the case runs.
    bool socket = false;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

std::optional<std::string> regular(const TempDirectory& folder, const fs::path& path,
                                   const std::string& content) {
    folder.write(path.filename(), content);
    return std::nullopt;
}

class NamedFileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(NamedFileRead, ReadsOrRefusesByTheKindOfFile) {
    const ReadCase& c = GetParam();
    TempDirectory folder("named-file-read");
    const fs::path path = folder.path() / "input";
    std::optional<BoundSocket> socket;
    if (c.socket) {
        socket.emplace(path);
        ASSERT_TRUE(socket->bound());
    } else if (const auto skip = c.make(folder, path)) {
        GTEST_SKIP() << *skip;
    }
    const Waiting waiting = c.asCurl ? Waiting::asCurl() : Waiting::bounded();
    if (c.content) {
        EXPECT_EQ(readNamedFile(path.string(), c.limit, waiting), *c.content);
        return;
    }
    const FileError failure = failureOf([&] { readNamedFile(path.string(), c.limit, waiting); });
    EXPECT_EQ(failure.code(), c.code) << failure.what();
    EXPECT_THAT(failure.what(), HasSubstr(c.message));
    EXPECT_THAT(failure.what(), HasSubstr(path.string()));
}

const auto nothing = [](const TempDirectory&, const fs::path&) -> std::optional<std::string> {
    return std::nullopt;
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, NamedFileRead,
    testing::Values(
        ReadCase{"RegularFile",
                 [](const TempDirectory& f, const fs::path& p) {
                     return regular(f, p, std::string("bytes\0and\r\nlines\n", 17));
                 },
                 false, MiB, std::string("bytes\0and\r\nlines\n", 17)},
        ReadCase{"EmptyFile",
                 [](const TempDirectory& f, const fs::path& p) { return regular(f, p, ""); }, false,
                 MiB, std::string()},
        ReadCase{"FileAtTheBound",
                 [](const TempDirectory& f, const fs::path& p) { return regular(f, p, "four"); },
                 false, 4, std::string("four")},
        ReadCase{"FileOverTheBound",
                 [](const TempDirectory& f, const fs::path& p) { return regular(f, p, "five!"); },
                 false, 4, std::nullopt, std::errc::file_too_large,
                 "larger than the limit of 4 bytes"},
        ReadCase{"Missing", nothing, false, MiB, std::nullopt, std::errc::no_such_file_or_directory,
                 "cannot be opened"},
        ReadCase{"LinkFollowed",
                 [](const TempDirectory& f, const fs::path& p) {
                     regular(f, p.parent_path() / "target", "through the link");
                     fs::create_symlink("target", p);
                     return std::optional<std::string>();
                 },
                 false, MiB, std::string("through the link")},
        ReadCase{"DanglingLinkIsMissing",
                 [](const TempDirectory&, const fs::path& p) {
                     fs::create_symlink("nowhere", p);
                     return std::optional<std::string>();
                 },
                 false, MiB, std::nullopt, std::errc::no_such_file_or_directory},
        ReadCase{"Directory",
                 [](const TempDirectory&, const fs::path& p) {
                     fs::create_directory(p);
                     return std::optional<std::string>();
                 },
                 true, MiB, std::nullopt, std::errc::is_a_directory, "is a directory"},
        // Nobody writes into it: a bounded read must not wait for a writer.
        ReadCase{"FifoRefusedWhereNothingMayWait",
                 [](const TempDirectory&, const fs::path& p) {
                     ::mkfifo(p.c_str(), 0600);
                     return std::optional<std::string>();
                 },
                 false, MiB, std::nullopt, std::errc::operation_not_supported, "is a FIFO"},
        ReadCase{"SocketRefused", nothing, false, MiB, std::nullopt,
                 std::errc::operation_not_supported, "is a socket", true},
        ReadCase{"SocketRefusedAsCurl", nothing, true, MiB, std::nullopt,
                 std::errc::operation_not_supported, "is a socket", true},
        ReadCase{"NullDeviceIsEmpty",
                 [](const TempDirectory&, const fs::path& p) {
                     return testsupport::makeCharacterDevice(p, 1, 3);
                 },
                 false, MiB, std::string()},
        ReadCase{"ZeroDeviceStopsAtTheBound",
                 [](const TempDirectory&, const fs::path& p) {
                     return testsupport::makeCharacterDevice(p, 1, 5);
                 },
                 false, MiB, std::nullopt, std::errc::file_too_large,
                 "larger than the limit of 1 MiB"},
        ReadCase{"ZeroDeviceStopsAtTheBoundAsCurl",
                 [](const TempDirectory&, const fs::path& p) {
                     return testsupport::makeCharacterDevice(p, 1, 5);
                 },
                 true, MiB, std::nullopt, std::errc::file_too_large,
                 "larger than the limit of 1 MiB"}),
    [](const testing::TestParamInfo<ReadCase>& test) { return test.param.name; });

// A copy of a loop device's node: opening it reads nothing from the disk, and a bounded read
// refuses it before reading.
TEST(NamedFileReadDevices, ABlockDeviceIsNoFileOfSettings) {
    TempDirectory folder("named-file-read");
    const fs::path path = folder.path() / "disk";
    if (::geteuid() != 0 || ::mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
        GTEST_SKIP() << "making a device needs root";
    }
    const FileError failure =
        failureOf([&] { readNamedFile(path.string(), MiB, Waiting::bounded()); });
    EXPECT_NE(failure.code(), std::errc::no_such_file_or_directory) << failure.what();
}

TEST(NamedFileReadFifo, AsCurlWaitsForTheWriter) {
    TempDirectory folder("named-file-read");
    const fs::path path = folder.path() / "fifo";
    testsupport::FifoWriter writer(path, "from the writer\n");
    EXPECT_EQ(readNamedFile(path.string(), MiB, Waiting::asCurl()), "from the writer\n");
}

TEST(NamedFileReadFifo, AWriterThatNeverStopsMeetsTheBound) {
    TempDirectory folder("named-file-read");
    const fs::path path = folder.path() / "fifo";
    testsupport::FifoWriter writer(path, std::string(2 * MiB, 'z'));
    const FileError failure =
        failureOf([&] { readNamedFile(path.string(), MiB, Waiting::asCurl()); });
    EXPECT_EQ(failure.code(), std::errc::file_too_large) << failure.what();
}

// The wait for a writer that never comes ends when the cancel descriptor becomes readable.
TEST(NamedFileReadFifo, AWaitEndsWhenCancelled) {
    TempDirectory folder("named-file-read");
    const fs::path path = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const fl::filesystem::UniqueFd cancelRead(fds[0]);
    const fl::filesystem::UniqueFd cancelWrite(fds[1]);
    std::thread canceller([&] { ASSERT_EQ(::write(cancelWrite.get(), "x", 1), 1); });
    const FileError failure =
        failureOf([&] { readNamedFile(path.string(), MiB, Waiting::asCurl(cancelRead.get())); });
    canceller.join();
    EXPECT_EQ(failure.code(), std::errc::operation_canceled) << failure.what();
}

TEST(NamedFileReadWhole, StandardInputStopsAtTheBoundToo) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    fl::filesystem::UniqueFd readEnd(fds[0]);
    {
        const fl::filesystem::UniqueFd writeEnd(fds[1]);
        ASSERT_EQ(::write(writeEnd.get(), "0123456789", 10), 10);
    }
    const FileError failure = failureOf(
        [&] { fl::filesystem::readWhole(readEnd.get(), "standard input", 8, Waiting::asCurl()); });
    EXPECT_EQ(failure.code(), std::errc::file_too_large);
    EXPECT_THAT(failure.what(),
                HasSubstr("\"standard input\": is larger than the limit of 8 bytes"));
}

TEST(DescribeSize, NamesTheBoundInItsLargestWholeUnit) {
    EXPECT_EQ(fl::filesystem::describeSize(64 * MiB), "64 MiB");
    EXPECT_EQ(fl::filesystem::describeSize(1536), "1536 bytes");
    EXPECT_EQ(fl::filesystem::describeSize(2048), "2 KiB");
    EXPECT_EQ(fl::filesystem::describeSize(1), "1 byte");
}

}  // namespace
