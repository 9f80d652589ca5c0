// Writing a whole file that a user named (a cookie jar) and opening one to write into as it is
// (-o): a link stays a link, a regular file is replaced at once with its mode, a FIFO or a
// device is written into and never replaced, and a failure leaves everything as it was.
#include "NamedFileFailure.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileWrite.hpp>
#include <fl/filesystem/UniqueFd.hpp>

#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/Files.hpp>
#include <testsupport/TempDirectory.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;
using filesystemtest::failureOf;
using fl::filesystem::FileError;
using fl::filesystem::Waiting;
using fl::filesystem::WholeFileWrite;
using fl::filesystem::writeNamedFile;
using testing::HasSubstr;
using testsupport::BoundSocket;
using testsupport::entriesIn;
using testsupport::readFile;
using testsupport::TempDirectory;

const std::string written = "# the new content\nname\tvalue\n";

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

WholeFileWrite jar(Waiting waiting = Waiting::bounded()) {
    WholeFileWrite how;
    how.newFileMode = 0600;
    how.waiting = waiting;
    return how;
}

// What a case finds at `path` in its folder, and what the write must leave there.
struct WriteCase {
    std::string name;
    // Puts the thing at `path`; a text to skip the case with.
    std::function<std::optional<std::string>(const fs::path& path)> make;
    std::function<void(const fs::path& path, const struct stat& before)> check;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class NamedFileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(NamedFileWrite, WritesByTheKindOfFile) {
    TempDirectory folder("named-file-write");
    const fs::path path = folder.path() / "jar";
    if (const auto skip = GetParam().make(path)) {
        GTEST_SKIP() << *skip;
    }
    struct stat before {};
    ::stat(path.c_str(), &before);
    std::optional<testsupport::FifoReader> reader;
    if (fs::is_fifo(path)) {
        reader.emplace(path);
        ASSERT_TRUE(reader->opened());
    }
    writeNamedFile(path.string(), written, jar());
    if (reader) {
        EXPECT_EQ(reader->finish(), written);
    }
    GetParam().check(path, before);
}

std::optional<std::string> fileWith(const fs::path& path, const std::string& content,
                                    fs::perms perms) {
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
    return std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NamedFileWrite,
    testing::Values(
        WriteCase{"NewFileIsTheOwnersAlone",
                  [](const fs::path&) { return std::optional<std::string>(); },
                  [](const fs::path& path, const struct stat&) {
                      EXPECT_EQ(readFile(path), written);
                      EXPECT_EQ(statusOf(path).st_mode & 07777, 0600u & ~currentUmask());
                      EXPECT_EQ(entriesIn(path.parent_path()), 1u);
                  }},
        WriteCase{"FileReplacedAtOnceWithItsMode",
                  [](const fs::path& path) {
                      return fileWith(
                          path, "an older and longer content\n",
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
                  },
                  [](const fs::path& path, const struct stat& before) {
                      EXPECT_EQ(readFile(path), written);
                      const struct stat after = statusOf(path);
                      EXPECT_EQ(after.st_mode & 07777, 0640u);
                      // Renamed over it: another inode, never a half-written file.
                      EXPECT_NE(after.st_ino, before.st_ino);
                      EXPECT_EQ(entriesIn(path.parent_path()), 1u);
                  }},
        WriteCase{"HardLinkReplacedAndTheOtherNameKeepsItsContent",
                  [](const fs::path& path) {
                      fileWith(path.parent_path() / "other", "old\n",
                               fs::perms::owner_read | fs::perms::owner_write);
                      fs::create_hard_link(path.parent_path() / "other", path);
                      return std::optional<std::string>();
                  },
                  [](const fs::path& path, const struct stat&) {
                      EXPECT_EQ(readFile(path), written);
                      EXPECT_EQ(readFile(path.parent_path() / "other"), "old\n");
                      EXPECT_EQ(fs::hard_link_count(path), 1u);
                      EXPECT_EQ(fs::hard_link_count(path.parent_path() / "other"), 1u);
                      EXPECT_EQ(entriesIn(path.parent_path()), 2u);
                  }},
        WriteCase{"SymbolicLinkFollowedAndKept",
                  [](const fs::path& path) {
                      fileWith(path.parent_path() / "target", "old\n",
                               fs::perms::owner_read | fs::perms::owner_write);
                      fs::create_symlink("target", path);
                      return std::optional<std::string>();
                  },
                  [](const fs::path& path, const struct stat&) {
                      EXPECT_TRUE(fs::is_symlink(path));
                      EXPECT_EQ(fs::read_symlink(path), "target");
                      EXPECT_EQ(readFile(path.parent_path() / "target"), written);
                      EXPECT_EQ(entriesIn(path.parent_path()), 2u);
                  }},
        WriteCase{"DanglingLinkGetsItsTarget",
                  [](const fs::path& path) {
                      fs::create_symlink("target", path);
                      return std::optional<std::string>();
                  },
                  [](const fs::path& path, const struct stat&) {
                      EXPECT_TRUE(fs::is_symlink(path));
                      EXPECT_EQ(readFile(path.parent_path() / "target"), written);
                      EXPECT_EQ(statusOf(path.parent_path() / "target").st_mode & 07777,
                                0600u & ~currentUmask());
                  }},
        // jar -> chain (relative to jar's folder) -> sub/file (relative to chain's folder).
        WriteCase{"ChainOfRelativeLinksEndsAtTheFile",
                  [](const fs::path& path) {
                      fs::create_directory(path.parent_path() / "sub");
                      fileWith(path.parent_path() / "sub" / "file", "old\n",
                               fs::perms::owner_read | fs::perms::owner_write);
                      fs::create_symlink("sub/file", path.parent_path() / "chain");
                      fs::create_symlink("chain", path);
                      return std::optional<std::string>();
                  },
                  [](const fs::path& path, const struct stat&) {
                      EXPECT_TRUE(fs::is_symlink(path));
                      EXPECT_TRUE(fs::is_symlink(path.parent_path() / "chain"));
                      EXPECT_EQ(readFile(path.parent_path() / "sub" / "file"), written);
                      EXPECT_EQ(entriesIn(path.parent_path() / "sub"), 1u);
                  }},
        WriteCase{"FifoWrittenIntoAndKept",
                  [](const fs::path& path) {
                      ::mkfifo(path.c_str(), 0600);
                      return std::optional<std::string>();
                  },
                  [](const fs::path& path, const struct stat&) {
                      EXPECT_TRUE(fs::is_fifo(path));
                      EXPECT_EQ(entriesIn(path.parent_path()), 1u);
                  }},
        // A stand-in for /dev/null, made in the test's own folder.
        WriteCase{"CharacterDeviceWrittenIntoAndKept",
                  [](const fs::path& path) { return testsupport::makeCharacterDevice(path, 1, 3); },
                  [](const fs::path& path, const struct stat&) {
                      const struct stat after = statusOf(path);
                      EXPECT_TRUE(S_ISCHR(after.st_mode));
                      EXPECT_EQ(after.st_rdev, makedev(1, 3));
                      EXPECT_EQ(entriesIn(path.parent_path()), 1u);
                  }},
        WriteCase{"AnotherUsersFileKeepsItsOwnerAndMode",
                  [](const fs::path& path) -> std::optional<std::string> {
                      fileWith(
                          path, "old\n",
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
                      if (::geteuid() != 0 || ::chown(path.c_str(), 4321, 4321) != 0) {
                          return std::string("giving a file away needs root");
                      }
                      return std::nullopt;
                  },
                  [](const fs::path& path, const struct stat&) {
                      const struct stat after = statusOf(path);
                      EXPECT_EQ(after.st_uid, 4321u);
                      EXPECT_EQ(after.st_gid, 4321u);
                      EXPECT_EQ(after.st_mode & 07777, 0640u);
                      EXPECT_EQ(readFile(path), written);
                  }}),
    [](const testing::TestParamInfo<WriteCase>& test) { return test.param.name; });

// What cannot be written is refused, and the thing stays what it was with nothing beside it.
struct RefusalCase {
    std::string name;
    std::function<std::optional<std::string>(const fs::path& path)> make;
    std::errc code;
    std::string message;
    bool socket = false;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class NamedFileWriteRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(NamedFileWriteRefusal, LeavesEverythingAsItWas) {
    const RefusalCase& c = GetParam();
    TempDirectory folder("named-file-write");
    const fs::path path = folder.path() / "jar";
    std::optional<BoundSocket> socket;
    if (c.socket) {
        socket.emplace(path);
        ASSERT_TRUE(socket->bound());
    } else if (const auto skip = c.make(path)) {
        GTEST_SKIP() << *skip;
    }
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    const std::size_t entries = entriesIn(folder.path());
    const FileError failure = failureOf([&] { writeNamedFile(path.string(), written, jar()); });
    EXPECT_EQ(failure.code(), c.code) << failure.what();
    EXPECT_THAT(failure.what(), HasSubstr(c.message));
    EXPECT_THAT(failure.what(), HasSubstr(path.string()));
    EXPECT_EQ(entriesIn(folder.path()), entries);
    if (existed) {
        const struct stat after = statusOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NamedFileWriteRefusal,
    testing::Values(
        // The library must not wait for a reader that may never come.
        RefusalCase{"FifoWithoutAReader",
                    [](const fs::path& path) {
                        ::mkfifo(path.c_str(), 0600);
                        return std::optional<std::string>();
                    },
                    std::errc::no_such_device_or_address, "is a FIFO with no reader"},
        RefusalCase{"Directory",
                    [](const fs::path& path) {
                        fs::create_directory(path);
                        return std::optional<std::string>();
                    },
                    std::errc::is_a_directory, "is a directory"},
        RefusalCase{"Socket", nullptr, std::errc::operation_not_supported, "is a socket", true},
        RefusalCase{"BlockDevice",
                    [](const fs::path& path) -> std::optional<std::string> {
                        if (::geteuid() != 0 ||
                            ::mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
                            return std::string("making a device needs root");
                        }
                        return std::nullopt;
                    },
                    std::errc::operation_not_supported, "is a block device"}),
    [](const testing::TestParamInfo<RefusalCase>& test) { return test.param.name; });

// A write that fails half-way (the file size limit stands in for a full disk) leaves the old
// file whole and nothing beside it.
TEST(NamedFileWriteFailure, HalfWayLeavesTheOldFileAndNothingBeside) {
    TempDirectory folder("named-file-write");
    const fs::path path = folder.write("jar", "the old jar\n");
    const FileError failure = failureOf([&] {
        const testsupport::FileSizeLimit limit(64);
        writeNamedFile(path.string(), std::string(4096, 'c'), jar());
    });
    EXPECT_EQ(failure.code(), std::errc::file_too_large) << failure.what();
    EXPECT_THAT(failure.what(), HasSubstr("cannot write"));
    EXPECT_EQ(readFile(path), "the old jar\n");
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(NamedFileWriteFailure, MissingFolderInsideAFolderThatIsThere) {
    TempDirectory folder("named-file-write");
    const fs::path path = folder.path() / "missing" / "jar";
    const FileError failure = failureOf([&] { writeNamedFile(path.string(), written, jar()); });
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory) << failure.what();
    EXPECT_EQ(entriesIn(folder.path()), 0u);
}

// A reader that goes away mid-write is an error of the write, not a SIGPIPE that ends the host
// (whose disposition here is the default one, which would end the test).
TEST(NamedFileWriteFifo, AReaderThatLeavesIsAFailureNotASignal) {
    struct sigaction previous {};
    struct sigaction deadly {};
    deadly.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &deadly, &previous), 0);
    TempDirectory folder("named-file-write");
    const fs::path path = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The reader is there before the write opens it, takes a byte and leaves.
    fl::filesystem::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    std::thread leaving([&] {
        pollfd in{reader.get(), POLLIN, 0};
        char byte = 0;
        while (::poll(&in, 1, 60'000) > 0 && ::read(reader.get(), &byte, 1) < 0) {
        }
        reader.reset();
    });
    const FileError failure = failureOf([&] {
        writeNamedFile(path.string(), std::string(4 * 1024 * 1024, 'p'),
                       jar(Waiting::bounded(std::chrono::seconds(60))));
    });
    leaving.join();
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(failure.code(), std::errc::broken_pipe) << failure.what();
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_TRUE(fs::is_fifo(path));
}

// A reader that is there but takes nothing holds a bounded write up for the stall limit only.
TEST(NamedFileWriteFifo, AReaderThatTakesNothingEndsABoundedWrite) {
    TempDirectory folder("named-file-write");
    const fs::path path = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const fl::filesystem::UniqueFd idle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(idle);
    const FileError failure = failureOf([&] {
        writeNamedFile(path.string(), std::string(4 * 1024 * 1024, 'p'),
                       jar(Waiting::bounded(std::chrono::milliseconds(20))));
    });
    EXPECT_EQ(failure.code(), std::errc::timed_out) << failure.what();
}

// As curl, a write may wait for the reader; the reader may come later.
TEST(NamedFileWriteFifo, AsCurlWaitsForAReaderThatComesLater) {
    TempDirectory folder("named-file-write");
    const fs::path path = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const fl::filesystem::UniqueFd neverCancelled(fds[0]);
    const fl::filesystem::UniqueFd cancelWrite(fds[1]);
    std::thread writer([&] {
        writeNamedFile(path.string(), written, jar(Waiting::asCurl(neverCancelled.get())));
    });
    testsupport::FifoReader reader(path);
    ASSERT_TRUE(reader.opened());
    writer.join();
    EXPECT_EQ(reader.finish(), written);
}

TEST(NamedFileWriteFifo, AsCurlTheWaitForAReaderEndsWhenCancelled) {
    TempDirectory folder("named-file-write");
    const fs::path path = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const fl::filesystem::UniqueFd cancelRead(fds[0]);
    const fl::filesystem::UniqueFd cancelWrite(fds[1]);
    std::thread canceller([&] { ASSERT_EQ(::write(cancelWrite.get(), "x", 1), 1); });
    const FileError failure = failureOf(
        [&] { writeNamedFile(path.string(), written, jar(Waiting::asCurl(cancelRead.get()))); });
    canceller.join();
    EXPECT_EQ(failure.code(), std::errc::operation_canceled) << failure.what();
    EXPECT_TRUE(fs::is_fifo(path));
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

// ---------------------------------------------------------------------------------------
// Opening in place (-o, -D)

std::string writeInPlace(const fs::path& path, const std::string& bytes, bool append) {
    fl::filesystem::InPlaceOpen how;
    how.append = append;
    const fl::filesystem::OpenedFile opened =
        fl::filesystem::openNamedFileInPlace(path.string(), how, Waiting::bounded());
    fl::filesystem::writeAll(opened.fd.get(), bytes, Waiting::bounded(), path.string());
    return readFile(path);
}

TEST(NamedFileInPlace, EmptiesOrAddsToTheFileItself) {
    TempDirectory folder("named-file-in-place");
    const fs::path path = folder.write("out", "older and longer\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    const struct stat before = statusOf(path);
    EXPECT_EQ(writeInPlace(path, "one\n", false), "one\n");
    EXPECT_EQ(writeInPlace(path, "two\n", true), "one\ntwo\n");
    const struct stat after = statusOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);

    const fs::path created = folder.path() / "new";
    EXPECT_EQ(writeInPlace(created, "new\n", false), "new\n");
    EXPECT_EQ(statusOf(created).st_mode & 07777, 0666u & ~currentUmask());
}

// Exclusive: only a path where nothing is yet; anything there (a file, a link, even one that
// leads nowhere, a FIFO, a folder) is left as it was and refused as existing.
TEST(NamedFileInPlace, ExclusiveCreatesOnlyWhereNothingIs) {
    TempDirectory folder("named-file-in-place");
    const fs::path file = folder.write("file", "kept\n");
    const fs::path link = folder.path() / "link";
    fs::create_symlink(folder.path() / "nowhere", link);
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fl::filesystem::InPlaceOpen how;
    how.exclusive = true;
    for (const fs::path& there : {file, link, fifo, folder.path()}) {
        EXPECT_EQ(failureOf([&] {
                      fl::filesystem::openNamedFileInPlace(there.string(), how, Waiting::bounded());
                  }).code(),
                  std::errc::file_exists)
            << there;
    }
    EXPECT_EQ(readFile(file), "kept\n");
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
    const fs::path created = folder.path() / "new";
    const fl::filesystem::OpenedFile opened =
        fl::filesystem::openNamedFileInPlace(created.string(), how, Waiting::bounded());
    fl::filesystem::writeAll(opened.fd.get(), "new\n", Waiting::bounded(), created.string());
    EXPECT_EQ(readFile(created), "new\n");
}

TEST(NamedFileInPlace, AFifoWithoutAReaderOrASocketIsRefused) {
    TempDirectory folder("named-file-in-place");
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failureOf([&] { writeInPlace(fifo, "x", false); }).code(),
              std::errc::no_such_device_or_address);
    const fs::path socketPath = folder.path() / "socket";
    const BoundSocket socket(socketPath);
    ASSERT_TRUE(socket.bound());
    EXPECT_EQ(failureOf([&] { writeInPlace(socketPath, "x", false); }).code(),
              std::errc::operation_not_supported);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_socket(socketPath));
}

}  // namespace
