// httpc run as a process against loopback servers: what a user sees on stdout, stderr, in files
// and in the exit status.

#include "ChildProcess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fl/filesystem/UniqueFd.hpp>

#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/Files.hpp>
#include <testsupport/ForwardProxy.hpp>
#include <testsupport/NginxFixture.hpp>
#include <testsupport/NginxSuite.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>
#include <testsupport/UnusedPort.hpp>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using httpctest::ChildProcess;
using httpctest::ProcessResult;
using testing::HasSubstr;
using testing::Not;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Runs httpc without the user's verbose switch, so that stderr holds only what the options ask.
ProcessResult httpc(const std::vector<std::string>& arguments,
                    ChildProcess::Environment environment = {}) {
    environment.emplace("ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt);
    return httpctest::runProcess(HTTPC_PATH, arguments, environment);
}

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) +
           (r.timedOut ? " (timed out)" : "") + "\nstderr: " + r.err;
}

using testsupport::entriesIn;
using testsupport::readFile;

// An option with a placeholder ("{fifo}") standing for the path.
std::string withPath(std::string option, const std::string& placeholder, const std::string& path) {
    const auto at = option.find(placeholder);
    return at == std::string::npos ? option : option.replace(at, placeholder.size(), path);
}

// Bytes of every value, CR and LF among them.
std::string binaryContent(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return data;
}

// Answers by path: /hello, /404, /stall, /redirect (to /hello), /empty (200 without a body),
// /cookie (sets a lasting cookie), /cut (a body cut short by a closed connection), /auth (401
// until Basic alice:secret); anything else echoes the request body.
void route(const ReceivedRequest& request, Responder& out) {
    if (request.target == "/hello") {
        out.respond(200, "OK", {{"Content-Type", "text/plain"}, {"X-Test", "yes"}},
                    "hello world\n");
    } else if (request.target == "/404") {
        out.respond(404, "Not Found", {}, "missing\n");
    } else if (request.target == "/stall") {
        out.stall();
    } else if (request.target == "/redirect") {
        out.respond(302, "Found", {{"Location", "/hello"}});
    } else if (request.target == "/auth") {
        if (request.headers.value("Authorization") == "Basic YWxpY2U6c2VjcmV0") {
            out.respond(200, "OK", {}, "got " + std::to_string(request.body.size()) + " bytes\n");
        } else {
            out.respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"t\""}});
        }
    } else if (request.target == "/empty") {
        out.respond(200, "OK", {{"Content-Length", "0"}});
    } else if (request.target == "/cookie") {
        out.respond(200, "OK",
                    {{"Set-Cookie", "kept=yes; Path=/; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}},
                    "a cookie\n");
    } else if (request.target == "/cut") {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        out.closeConnection();
    } else {
        out.respond(200, "OK", {}, request.body);
    }
}

class HttpcTest : public testing::Test {
protected:
    ScriptedHttpServer server_{&route};
    testsupport::TempDirectory directory_{"httpc-test"};
};

TEST_F(HttpcTest, GetsToStdout) {
    const auto r = httpc({"-s", server_.url("/hello")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "hello world\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(server_.requests()[0].method, "GET");
}

// The jar holds credentials: written for its owner alone, the run's own copy of the cookies
// gone from the temporary directory afterwards, the file read with -b left as it was. A jar
// that cannot be written is only a warning, as with curl.
TEST_F(HttpcTest, CookieJarIsTheOwnersAndLeavesNothingBehind) {
    const auto temporary = directory_.path() / "tmp";
    fs::create_directory(temporary);
    const std::string cookieLine = "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkept\tyes\n";
    const auto in = directory_.write("in.txt", cookieLine);
    const auto out = directory_.path() / "out.txt";
    auto r = httpc({"-s", "-b", in.string(), "-c", out.string(), server_.url("/hello")},
                   {{"TMPDIR", temporary.string()}});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(server_.requests().at(0).headers.value("Cookie"), "kept=yes");
    EXPECT_NE(readFile(out).find(cookieLine), std::string::npos) << readFile(out);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(in), cookieLine);
    EXPECT_EQ(entriesIn(temporary), 0u);

    r = httpc({"-c", (directory_.path() / "missing" / "out.txt").string(), server_.url("/hello")},
              {{"TMPDIR", temporary.string()}});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "hello world\n");
    EXPECT_THAT(r.err, HasSubstr("failed to save cookies in "));
    EXPECT_EQ(entriesIn(temporary), 0u);
}

TEST_F(HttpcTest, SendsHeadersAndDropsEmptyOnes) {
    const auto r =
        httpc({"-s", "-H", "X-One: 1", "-H", "Accept:", "-A", "agent/1", server_.url("/hello")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const auto headers = server_.requests().at(0).headers;
    EXPECT_EQ(headers.value("X-One"), "1");
    EXPECT_EQ(headers.value("User-Agent"), "agent/1");
    EXPECT_FALSE(headers.has("Accept"));
}

TEST_F(HttpcTest, RunsUrlsInOrderEachToItsOutput) {
    const auto file = directory_.path() / "first.txt";
    const auto r = httpc({"-s", "-o", file.string(), server_.url("/hello"), server_.url("/404")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(readFile(file), "hello world\n");
    EXPECT_EQ(r.out, "missing\n");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/hello");
    EXPECT_EQ(requests[1].target, "/404");
}

TEST_F(HttpcTest, ExitCodeIsTheLastTransfersAsWithCurl) {
    testsupport::UnusedPort refused;
    EXPECT_EQ(httpc({"-s", refused.url(), server_.url("/hello")}).exitCode, 0);
    EXPECT_EQ(httpc({"-s", server_.url("/hello"), refused.url()}).exitCode, 7);
}

struct UploadCase {
    std::string name;
    // The options before the file name.
    std::vector<std::string> options;
    std::string path;
    std::string method;
    std::string contentType;
    bool stripsLineEnds;
};

class UploadTest : public HttpcTest, public testing::WithParamInterface<UploadCase> {};

TEST_P(UploadTest, SendsTheFile) {
    const auto& c = GetParam();
    const std::string content = binaryContent(256 * 1024);
    const auto file = directory_.write("upload.bin", content);
    std::vector<std::string> arguments{"-s", "-o", (directory_.path() / "answer").string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.back() += file.string();
    arguments.push_back(server_.url("/up/"));

    const auto r = httpc(arguments);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    ASSERT_EQ(server_.requestCount(), 1u);
    const auto request = server_.requests()[0];
    std::string expected = content;
    if (c.stripsLineEnds) {
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](char ch) { return ch == '\r' || ch == '\n'; }),
                       expected.end());
    }
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.headers.value("Content-Type"), c.contentType);
    EXPECT_EQ(request.headers.value("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(request.body.size(), expected.size());
    EXPECT_TRUE(request.body == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, UploadTest,
    testing::Values(
        UploadCase{"DataBinaryFromFile",
                   {"--data-binary", "@"},
                   "/up/",
                   "POST",
                   "application/x-www-form-urlencoded",
                   false},
        UploadCase{"DataBinaryWithOwnType",
                   {"-H", "Content-Type: application/octet-stream", "--data-binary", "@"},
                   "/up/",
                   "POST",
                   "application/octet-stream",
                   false},
        UploadCase{"UploadFileNamedAfterTheFile", {"-T", ""}, "/up/upload.bin", "PUT", "", false},
        UploadCase{"DataFromFileWithoutLineEnds",
                   {"-d", "@"},
                   "/up/",
                   "POST",
                   "application/x-www-form-urlencoded",
                   true}),
    [](const testing::TestParamInfo<UploadCase>& test) { return test.param.name; });

TEST_F(HttpcTest, JoinsDataPartsLikeCurl) {
    const auto r = httpc({"-s", "-d", "a=1", "-d", "b=2", "-X", "PATCH", server_.url("/echo")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "a=1&b=2");
    EXPECT_EQ(server_.requests().at(0).method, "PATCH");
}

struct HeadCase {
    std::string name;
    std::string option;
    std::string method;
    std::string body;
};

class HeadTest : public HttpcTest, public testing::WithParamInterface<HeadCase> {};

TEST_P(HeadTest, ShowsTheResponseHead) {
    const auto r = httpc({"-s", GetParam().option, server_.url("/hello")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(server_.requests().at(0).method, GetParam().method);
    EXPECT_THAT(r.out, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(r.out, HasSubstr("\r\nX-Test: yes\r\n"));
    EXPECT_THAT(r.out, testing::EndsWith("\r\n\r\n" + GetParam().body));
}

INSTANTIATE_TEST_SUITE_P(Httpc, HeadTest,
                         testing::Values(HeadCase{"Head", "-I", "HEAD", ""},
                                         HeadCase{"Include", "-i", "GET", "hello world\n"}),
                         [](const testing::TestParamInfo<HeadCase>& test) {
                             return test.param.name;
                         });

TEST_F(HttpcTest, VerboseShowsTheTraceWithoutTheAuthorizationValue) {
    const auto r = httpc({"-v", "-H", "Authorization: Bearer s3cr3t-t0ken", server_.url("/hello")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "hello world\n");
    EXPECT_THAT(r.err, HasSubstr("Http Client"));
    EXPECT_THAT(r.err, HasSubstr("GET /hello HTTP/1.1"));
    EXPECT_THAT(r.err, HasSubstr("Authorization"));
    EXPECT_THAT(r.err, Not(HasSubstr("s3cr3t-t0ken")));
    EXPECT_EQ(server_.requests().at(0).headers.value("Authorization"), "Bearer s3cr3t-t0ken");
}

TEST_F(HttpcTest, QuietWithoutVerbose) {
    const auto r = httpc({server_.url("/hello")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
}

TEST_F(HttpcTest, FailOnErrorStatusShowsNoBody) {
    const auto file = directory_.path() / "not-found.txt";
    const auto r = httpc({"-f", server_.url("/404"), "-o", file.string(), server_.url("/404")});
    EXPECT_EQ(r.exitCode, 22) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("(22) " + server_.url("/404") +
                                 ": The requested URL returned error: 404"));
    EXPECT_EQ(entriesIn(directory_.path()), 0u);
}

// Exit codes and messages of failures, on one server that stalls, answers 404 or says hello.
struct FailureCase {
    std::string name;
    std::function<std::vector<std::string>(const ScriptedHttpServer&, const fs::path& folder)>
        arguments;
    int exitCode;
    std::string message;
    std::string out = "";
    ChildProcess::Environment environment = {};
};

class FailureTest : public HttpcTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ExitsWithCurlsCode) {
    const auto& c = GetParam();
    const auto r = httpc(c.arguments(server_, directory_.path()), c.environment);
    EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(entriesIn(directory_.path()), 0u) << "no output file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, FailureTest,
    testing::Values(
        FailureCase{
            "ConnectionRefused",
            [](const ScriptedHttpServer&, const fs::path&) {
                static testsupport::UnusedPort port;
                return std::vector<std::string>{"-w", "%{http_code} %{exitcode}", port.url("/x")};
            },
            7, "(7) http://127.0.0.1:", "000 7"},
        FailureCase{"MaxTimeExceeded",
                    [](const ScriptedHttpServer& s, const fs::path& folder) {
                        return std::vector<std::string>{"-m", "0.5", "-o",
                                                        (folder / "out").string(), s.url("/stall")};
                    },
                    28, "(28) " + std::string("http://127.0.0.1:")},
        FailureCase{"SpeedLimitUndercut",
                    [](const ScriptedHttpServer& s, const fs::path&) {
                        return std::vector<std::string>{"-Y", "100000", "-y", "1", s.url("/stall")};
                    },
                    28, "(28)"},
        FailureCase{
            "TooManyRedirects",
            [](const ScriptedHttpServer& s, const fs::path&) {
                return std::vector<std::string>{"-L", "--max-redirs", "0", s.url("/redirect")};
            },
            47, "(47)"},
        FailureCase{"UnresolvableHost",
                    [](const ScriptedHttpServer&, const fs::path&) {
                        return std::vector<std::string>{"http://no-such-host.invalid/"};
                    },
                    6,
                    "(6) http://no-such-host.invalid/",
                    "",
                    {{"RES_OPTIONS", "attempts:0"}}},
        FailureCase{"UnsupportedScheme",
                    [](const ScriptedHttpServer&, const fs::path&) {
                        return std::vector<std::string>{"ftp://127.0.0.1/x"};
                    },
                    1, "(1) ftp://127.0.0.1/x"},
        FailureCase{"OutputNotCreatable",
                    [](const ScriptedHttpServer& s, const fs::path& folder) {
                        return std::vector<std::string>{
                            "-o", (folder / "missing-folder" / "out").string(), s.url("/hello")};
                    },
                    23, "(23)"},
        FailureCase{
            "UploadFileMissing",
            [](const ScriptedHttpServer& s, const fs::path& folder) {
                return std::vector<std::string>{"-T", (folder / "absent").string(), s.url("/up")};
            },
            26, "(26)"},
        FailureCase{"BadOption",
                    [](const ScriptedHttpServer& s, const fs::path&) {
                        return std::vector<std::string>{"--no-such-option", s.url("/hello")};
                    },
                    2, "Usage: httpc"},
        FailureCase{"SilentHidesTheMessage",
                    [](const ScriptedHttpServer&, const fs::path&) {
                        static testsupport::UnusedPort port;
                        return std::vector<std::string>{"-s", "-w", "%{exitcode}", port.url()};
                    },
                    7, "", "7"},
        FailureCase{"ShowErrorBringsItBack",
                    [](const ScriptedHttpServer&, const fs::path&) {
                        static testsupport::UnusedPort port;
                        return std::vector<std::string>{"-sS", port.url()};
                    },
                    7, "(7)"}),
    [](const testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

using testsupport::FifoReader;

struct StatusOf {
    struct stat status {};
    bool exists = false;
};

StatusOf statusOf(const fs::path& path) {
    StatusOf s;
    s.exists = ::stat(path.c_str(), &s.status) == 0;
    return s;
}

// -o onto what is already at the path: it stays what it was (a link, a pipe, a device, a file
// with its inode, mode and other names), and only the bytes in it change, as with curl.
struct DestinationCase {
    std::string name;
    // Puts the thing at `out`, and names the file the body must end up in (none: no file).
    std::function<void(const fs::path& out, fs::path& bodyFile)> make;
    // Checks `out` afterwards, given the status (links followed) it had before.
    std::function<void(const fs::path& out, const StatusOf& before)> check;
};

class DestinationTest : public HttpcTest, public testing::WithParamInterface<DestinationCase> {};

TEST_P(DestinationTest, StaysWhatItWasWithTheBodyInIt) {
    const auto out = directory_.path() / "out";
    fs::path bodyFile;
    GetParam().make(out, bodyFile);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const auto before = statusOf(out);
    std::unique_ptr<FifoReader> reader;
    if (fs::is_fifo(out)) {
        reader = std::make_unique<FifoReader>(out);
        ASSERT_TRUE(reader->opened());
    }
    const auto r = httpc({"-s", "-S", "-o", out.string(), server_.url("/hello")});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    if (reader) {
        EXPECT_EQ(reader->finish(), "hello world\n");
    } else if (!bodyFile.empty()) {
        EXPECT_EQ(readFile(bodyFile), "hello world\n");
    }
    GetParam().check(out, before);
}

void expectSameFile(const StatusOf& before, const fs::path& path) {
    const auto after = statusOf(path);
    ASSERT_TRUE(before.exists && after.exists);
    EXPECT_EQ(after.status.st_ino, before.status.st_ino) << "replaced by another file";
    EXPECT_EQ(after.status.st_mode, before.status.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, DestinationTest,
    testing::Values(DestinationCase{"NewFileWithTheUmasksMode",
                                    [](const fs::path& out, fs::path& bodyFile) { bodyFile = out; },
                                    [](const fs::path& out, const StatusOf&) {
                                        const mode_t mask = ::umask(022);
                                        ::umask(mask);
                                        const auto after = statusOf(out);
                                        EXPECT_TRUE(S_ISREG(after.status.st_mode));
                                        EXPECT_EQ(after.status.st_mode & 07777, 0666u & ~mask);
                                    }},
                    DestinationCase{"FileWithModeSixHundred",
                                    [](const fs::path& out, fs::path& bodyFile) {
                                        std::ofstream(out) << "an older, longer content\n";
                                        fs::permissions(
                                            out, fs::perms::owner_read | fs::perms::owner_write);
                                        bodyFile = out;
                                    },
                                    [](const fs::path& out, const StatusOf& before) {
                                        expectSameFile(before, out);
                                        EXPECT_EQ(statusOf(out).status.st_mode & 07777, 0600u);
                                    }},
                    DestinationCase{"HardLink",
                                    [](const fs::path& out, fs::path& bodyFile) {
                                        const auto other = out.parent_path() / "other-name";
                                        std::ofstream(other) << "old\n";
                                        fs::create_hard_link(other, out);
                                        bodyFile = other;
                                    },
                                    [](const fs::path& out, const StatusOf& before) {
                                        expectSameFile(before, out);
                                        EXPECT_EQ(fs::hard_link_count(out), 2u);
                                    }},
                    DestinationCase{"SymbolicLink",
                                    [](const fs::path& out, fs::path& bodyFile) {
                                        const auto target = out.parent_path() / "target";
                                        std::ofstream(target) << "old\n";
                                        fs::create_symlink(target, out);
                                        bodyFile = target;
                                    },
                                    [](const fs::path& out, const StatusOf& before) {
                                        EXPECT_TRUE(fs::is_symlink(out));
                                        expectSameFile(before, out);
                                    }},
                    DestinationCase{"DanglingSymbolicLinkGetsItsTarget",
                                    [](const fs::path& out, fs::path& bodyFile) {
                                        const auto target = out.parent_path() / "target";
                                        fs::create_symlink(target, out);
                                        bodyFile = target;
                                    },
                                    [](const fs::path& out, const StatusOf&) {
                                        EXPECT_TRUE(fs::is_symlink(out));
                                        EXPECT_TRUE(fs::is_regular_file(out));
                                    }},
                    DestinationCase{"Fifo",
                                    [](const fs::path& out, fs::path&) {
                                        EXPECT_EQ(::mkfifo(out.c_str(), 0600), 0)
                                            << std::strerror(errno);
                                    },
                                    [](const fs::path& out, const StatusOf&) {
                                        EXPECT_TRUE(fs::is_fifo(out));
                                        EXPECT_EQ(entriesIn(out.parent_path()), 1u);
                                    }},
                    // A stand-in for /dev/null: the same device, made in the test's own folder.
                    DestinationCase{"CharacterDevice",
                                    [](const fs::path& out, fs::path&) {
                                        if (::geteuid() != 0) {
                                            GTEST_SKIP() << "making a device needs root";
                                        }
                                        if (::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) !=
                                            0) {
                                            GTEST_SKIP() << "mknod: " << std::strerror(errno);
                                        }
                                    },
                                    [](const fs::path& out, const StatusOf&) {
                                        const auto after = statusOf(out);
                                        EXPECT_TRUE(S_ISCHR(after.status.st_mode));
                                        EXPECT_EQ(after.status.st_rdev, makedev(1, 3));
                                        EXPECT_EQ(entriesIn(out.parent_path()), 1u);
                                    }}),
    [](const testing::TestParamInfo<DestinationCase>& test) { return test.param.name; });

// -c onto what is already at the path, by the rules of a whole-file write: a regular file is
// replaced at once and keeps its mode (a new one is its owner's alone), a link stays a link,
// other hard links keep what they held, a FIFO or a device is written into and stays what it
// is. The run's own folder of cookies is gone afterwards.
struct JarCase {
    std::string name;
    // Puts the thing at `jar`; names the file the cookies must end up in (none: no file).
    std::function<void(const fs::path& jar, fs::path& cookiesFile)> make;
    std::function<void(const fs::path& jar, const StatusOf& before)> check;
};

class JarDestinationTest : public HttpcTest, public testing::WithParamInterface<JarCase> {};

TEST_P(JarDestinationTest, IsWrittenByTheRulesOfAWholeFile) {
    const auto jar = directory_.path() / "jar";
    const auto temporary = directory_.path() / "tmp";
    fs::create_directory(temporary);
    fs::path cookiesFile;
    GetParam().make(jar, cookiesFile);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const auto before = statusOf(jar);
    std::unique_ptr<FifoReader> reader;
    if (fs::is_fifo(jar)) {
        reader = std::make_unique<FifoReader>(jar);
        ASSERT_TRUE(reader->opened());
    }
    const auto r = httpc({"-s", "-S", "-c", jar.string(), server_.url("/cookie")},
                         {{"TMPDIR", temporary.string()}});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    // The cookie /cookie sets, with the expiry the running libcurl keeps: the one it was given,
    // or 400 days from now on libcurl 8.12 and later.
    const testing::Matcher<const std::string&> cookie =
        testing::ContainsRegex("\n127\\.0\\.0\\.1\tFALSE\t/\tFALSE\t[0-9]+\tkept\tyes\n");
    if (reader) {
        EXPECT_THAT(reader->finish(), cookie);
    } else if (!cookiesFile.empty()) {
        EXPECT_THAT(readFile(cookiesFile), cookie);
    }
    GetParam().check(jar, before);
    EXPECT_EQ(entriesIn(temporary), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, JarDestinationTest,
    testing::Values(
        JarCase{"NewFileIsTheOwnersAlone",
                [](const fs::path& jar, fs::path& cookiesFile) { cookiesFile = jar; },
                [](const fs::path& jar, const StatusOf&) {
                    const mode_t mask = ::umask(022);
                    ::umask(mask);
                    EXPECT_EQ(statusOf(jar).status.st_mode & 07777, 0600u & ~mask);
                    EXPECT_EQ(entriesIn(jar.parent_path()), 2u);  // the jar and tmp
                }},
        JarCase{"FileReplacedWithItsMode",
                [](const fs::path& jar, fs::path& cookiesFile) {
                    std::ofstream(jar) << "# an older, longer jar\n\n";
                    fs::permissions(jar, fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read);
                    cookiesFile = jar;
                },
                [](const fs::path& jar, const StatusOf& before) {
                    const auto after = statusOf(jar);
                    EXPECT_NE(after.status.st_ino, before.status.st_ino) << "written in place";
                    EXPECT_EQ(after.status.st_mode & 07777, 0640u);
                    EXPECT_EQ(entriesIn(jar.parent_path()), 2u);
                }},
        JarCase{"HardLinkReplacedAndTheOtherNameKept",
                [](const fs::path& jar, fs::path& cookiesFile) {
                    const auto other = jar.parent_path() / "other-name";
                    std::ofstream(other) << "# old\n";
                    fs::create_hard_link(other, jar);
                    cookiesFile = jar;
                },
                [](const fs::path& jar, const StatusOf&) {
                    EXPECT_EQ(readFile(jar.parent_path() / "other-name"), "# old\n");
                    EXPECT_EQ(fs::hard_link_count(jar), 1u);
                }},
        JarCase{"SymbolicLinkFollowedAndKept",
                [](const fs::path& jar, fs::path& cookiesFile) {
                    const auto target = jar.parent_path() / "target";
                    std::ofstream(target) << "# old\n";
                    fs::create_symlink(target, jar);
                    cookiesFile = target;
                },
                [](const fs::path& jar, const StatusOf&) {
                    EXPECT_TRUE(fs::is_symlink(jar));
                    EXPECT_EQ(entriesIn(jar.parent_path()), 3u);
                }},
        JarCase{"FifoWrittenIntoAndKept",
                [](const fs::path& jar, fs::path&) {
                    EXPECT_EQ(::mkfifo(jar.c_str(), 0600), 0) << std::strerror(errno);
                },
                [](const fs::path& jar, const StatusOf&) {
                    EXPECT_TRUE(fs::is_fifo(jar));
                    EXPECT_EQ(entriesIn(jar.parent_path()), 2u);
                }},
        // A stand-in for /dev/null ("-c /dev/null"): the same device, in the test's own folder.
        JarCase{"NullDeviceKept",
                [](const fs::path& jar, fs::path&) {
                    if (const auto skip = testsupport::makeCharacterDevice(jar, 1, 3)) {
                        GTEST_SKIP() << *skip;
                    }
                },
                [](const fs::path& jar, const StatusOf&) {
                    const auto after = statusOf(jar);
                    EXPECT_TRUE(S_ISCHR(after.status.st_mode));
                    EXPECT_EQ(after.status.st_rdev, makedev(1, 3));
                    EXPECT_EQ(entriesIn(jar.parent_path()), 2u);
                }}),
    [](const testing::TestParamInfo<JarCase>& test) { return test.param.name; });

// A jar that cannot be written is a warning that names the file and why, and leaves nothing
// beside it (a directory's name is taken).
TEST_F(HttpcTest, AJarThatCannotBeWrittenSaysWhyAndLeavesNothing) {
    const auto temporary = directory_.path() / "tmp";
    fs::create_directory(temporary);
    const auto folder = directory_.path() / "a-folder";
    fs::create_directory(folder);
    const auto r =
        httpc({"-c", folder.string(), server_.url("/cookie")}, {{"TMPDIR", temporary.string()}});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_THAT(r.err,
                HasSubstr("failed to save cookies in " + folder.string() + ": is a directory"));
    EXPECT_EQ(entriesIn(folder), 0u);
    EXPECT_EQ(entriesIn(temporary), 0u);
    EXPECT_EQ(entriesIn(directory_.path()), 2u);
}

// Every signal that httpc stops on in order leaves nothing behind: the run's cookie folder is
// removed, and the process then ends by that signal, as curl would.
class StopSignalTest : public HttpcTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, LeavesNoCookieFolderBehind) {
    const auto temporary = directory_.path() / "tmp";
    fs::create_directory(temporary);
    ChildProcess child(
        HTTPC_PATH, {"-s", "-c", (directory_.path() / "jar").string(), server_.url("/stall")},
        {{"TMPDIR", temporary.string()}, {"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
    ASSERT_TRUE(server_.waitForRequests(1));
    EXPECT_EQ(entriesIn(temporary), 1u) << "the run's cookie folder";
    ASSERT_EQ(::kill(child.pid(), GetParam()), 0);
    const auto r = child.wait();
    EXPECT_EQ(r.signal, GetParam()) << describe(r);
    EXPECT_EQ(entriesIn(temporary), 0u);
}

INSTANTIATE_TEST_SUITE_P(Httpc, StopSignalTest, testing::Values(SIGHUP, SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& test) {
                             return std::string(sigabbrev_np(test.param));
                         });

// A -c FIFO that nobody reads: httpc waits for a reader as curl does, and a signal ends the
// wait in order.
TEST_F(HttpcTest, ASignalEndsTheWaitForAJarsReader) {
    const auto temporary = directory_.path() / "tmp";
    fs::create_directory(temporary);
    const auto fifo = directory_.path() / "jar.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess child(
        HTTPC_PATH, {"-s", "-c", fifo.string(), server_.url("/cookie")},
        {{"TMPDIR", temporary.string()}, {"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
    ASSERT_TRUE(server_.waitForRequests(1));
    ASSERT_EQ(::kill(child.pid(), SIGHUP), 0);
    const auto r = child.wait();
    EXPECT_EQ(r.signal, SIGHUP) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(entriesIn(temporary), 0u);
}

// A reader of standard output that has gone: the write fails (exit 23, as with curl), and the
// run still cleans up (curl ignores SIGPIPE too).
TEST_F(HttpcTest, AClosedStandardOutputIsAWriteErrorAndLeavesNothing) {
    const auto temporary = directory_.path() / "tmp";
    fs::create_directory(temporary);
    const auto fifo = directory_.path() / "stdout.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there when the child opens its standard output, and gone before it writes.
    fl::filesystem::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ChildProcess::Input input;
    input.stdoutPath = fifo.string();
    ChildProcess child(
        HTTPC_PATH, {"-c", (directory_.path() / "jar").string(), server_.url("/hello")},
        {{"TMPDIR", temporary.string()}, {"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}}, input);
    reader.reset();
    const auto r = child.wait();
    EXPECT_EQ(r.exitCode, 23) << describe(r);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(entriesIn(temporary), 0u);
}

// Whole reads stop at their bound and say so: -b's files (64 MiB together, what the client
// reads back) and -K (16 MiB), here from a stand-in for /dev/zero.
struct BoundCase {
    std::string name;
    std::vector<std::string> options;
    int exitCode;
    std::string message;
};

void PrintTo(const BoundCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadBoundTest : public HttpcTest, public testing::WithParamInterface<BoundCase> {};

TEST_P(ReadBoundTest, StopsAnEndlessFileAndSaysSo) {
    const auto zero = directory_.path() / "zero";
    if (const auto skip = testsupport::makeCharacterDevice(zero, 1, 5)) {
        GTEST_SKIP() << *skip;
    }
    const auto temporary = directory_.path() / "tmp";
    fs::create_directory(temporary);
    std::vector<std::string> arguments;
    for (const auto& option : GetParam().options) {
        arguments.push_back(withPath(option, "{zero}", zero.string()));
    }
    arguments.push_back(server_.url("/hello"));
    const auto r = httpc(arguments, {{"TMPDIR", temporary.string()}});
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << describe(r);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_THAT(r.err, HasSubstr(zero.string()));
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_EQ(entriesIn(temporary), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, ReadBoundTest,
    testing::Values(
        BoundCase{"CookieFile", {"-b", "{zero}"}, 26, "larger than the limit of 64 MiB"},
        BoundCase{"ConfigFile", {"-K", "{zero}"}, 26, "larger than the limit of 16 MiB"},
        BoundCase{"WriteOutFormat", {"-w", "@{zero}"}, 2, "larger than the limit of 16 MiB"}),
    [](const testing::TestParamInfo<BoundCase>& test) { return test.param.name; });

// Inputs named on the command line are read as curl reads them: a FIFO waits for its writer.
// A plain file sent alone is streamed with its length; a FIFO goes chunked as it comes, like a
// pipe on standard input; one in a form is read whole.
struct FifoInputCase {
    std::string name;
    std::vector<std::string> options;
    // What the server must receive in the body.
    std::string body;
    bool chunked;
};

void PrintTo(const FifoInputCase& c, std::ostream* out) {
    *out << c.name;
}

class FifoInputTest : public HttpcTest, public testing::WithParamInterface<FifoInputCase> {};

TEST_P(FifoInputTest, IsReadOnceItsWriterComes) {
    const auto fifo = directory_.path() / "input.fifo";
    testsupport::FifoWriter writer(fifo, "from a pipe\n");
    std::vector<std::string> arguments{"-s"};
    for (const auto& option : GetParam().options) {
        arguments.push_back(withPath(option, "{fifo}", fifo.string()));
    }
    arguments.push_back(server_.url("/echo"));
    const auto r = httpc(arguments);
    writer.finish();
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    ASSERT_EQ(server_.requestCount(), 1u);
    const auto request = server_.requests()[0];
    EXPECT_THAT(request.body, HasSubstr(GetParam().body));
    EXPECT_EQ(request.headers.value("Transfer-Encoding") == "chunked", GetParam().chunked);
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, FifoInputTest,
    testing::Values(
        FifoInputCase{"DataBinary", {"--data-binary", "@{fifo}"}, "from a pipe\n", true},
        FifoInputCase{"Upload", {"-T", "{fifo}"}, "from a pipe\n", true},
        FifoInputCase{"DataWithOthers", {"-d", "@{fifo}", "-d", "b=2"}, "from a pipe&b=2", false},
        FifoInputCase{"FormFile", {"-F", "f=@{fifo}"}, "from a pipe\n", false},
        FifoInputCase{"FormValue", {"-F", "f=<{fifo}"}, "from a pipe\n", false}),
    [](const testing::TestParamInfo<FifoInputCase>& test) { return test.param.name; });

// What a transfer that fails, or brings nothing, does to a file that is already there: curl
// opens it only when the first byte arrives, and removes it only with --remove-on-error.
struct ExistingFileCase {
    std::string name;
    // Given before "-o FILE URL".
    std::vector<std::string> options;
    // The server path; empty: a port where nothing listens.
    std::string path;
    int exitCode;
    // The file's content afterwards; none: removed.
    std::optional<std::string> content;
};

class ExistingFileTest : public HttpcTest, public testing::WithParamInterface<ExistingFileCase> {};

TEST_P(ExistingFileTest, IsTouchedOnlyByBytesThatArrived) {
    const auto& c = GetParam();
    const auto file = directory_.write("existing.txt", "the user's own file\n");
    testsupport::UnusedPort refused;
    auto arguments = c.options;
    arguments.insert(arguments.begin(), "-s");
    arguments.insert(arguments.end(),
                     {"-o", file.string(), c.path.empty() ? refused.url() : server_.url(c.path)});
    const auto r = httpc(arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
    if (c.content) {
        EXPECT_EQ(readFile(file), *c.content);
    } else {
        EXPECT_FALSE(fs::exists(file));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, ExistingFileTest,
    testing::Values(
        ExistingFileCase{"ConnectionRefused", {}, "", 7, "the user's own file\n"},
        ExistingFileCase{"FailedStatus", {"--fail"}, "/404", 22, "the user's own file\n"},
        ExistingFileCase{"BodyCutShort", {}, "/cut", 18, "partial"},
        ExistingFileCase{"EmptyBodyEmptiesIt", {}, "/empty", 0, ""},
        ExistingFileCase{"IncludeWithAnEmptyBody",
                         {"-i"},
                         "/empty",
                         0,
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        ExistingFileCase{
            "RemoveOnErrorRemovesACutBody", {"--remove-on-error"}, "/cut", 18, std::nullopt},
        ExistingFileCase{"RemoveOnErrorLeavesAFileNeverOpened",
                         {"--remove-on-error"},
                         "",
                         7,
                         "the user's own file\n"},
        ExistingFileCase{"RemoveOnErrorLeavesAFileForAFailedStatus",
                         {"--remove-on-error", "--fail"},
                         "/404",
                         22,
                         "the user's own file\n"}),
    [](const testing::TestParamInfo<ExistingFileCase>& test) { return test.param.name; });

// Standard input as the body of -T - and --data-binary @-: read while it is sent, never held
// whole. As curl, -T - is chunked whatever standard input is; --data-binary @- sends a plain
// file with its length, a pipe chunked.
struct StdinCase {
    std::string name;
    std::vector<std::string> options;
    bool throughPipe;
    std::string method;
    bool chunked;
};

class StdinTest : public HttpcTest, public testing::WithParamInterface<StdinCase> {};

TEST_P(StdinTest, StreamsTheBody) {
    const auto& c = GetParam();
    const std::string content = binaryContent(3 * 1024 * 1024 + 7);
    const auto input = directory_.write("input.bin", content);
    auto arguments = c.options;
    arguments.insert(arguments.end(),
                     {"-s", "-o", (directory_.path() / "answer").string(), server_.url("/up")});
    const auto r = httpctest::runProcess(HTTPC_PATH, arguments, {}, std::chrono::seconds(60),
                                         {input.string(), c.throughPipe, {}, {}});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.chunked, c.chunked);
    EXPECT_EQ(request.headers.value("Content-Length"),
              c.chunked ? "" : std::to_string(content.size()));
    EXPECT_EQ(request.body.size(), content.size());
    EXPECT_TRUE(request.body == content);
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, StdinTest,
    testing::Values(StdinCase{"UploadFromAPipe", {"-T", "-"}, true, "PUT", true},
                    StdinCase{"UploadFromAFile", {"-T", "-"}, false, "PUT", true},
                    StdinCase{"DataBinaryFromAPipe", {"--data-binary", "@-"}, true, "POST", true},
                    StdinCase{
                        "DataBinaryFromAFile", {"--data-binary", "@-"}, false, "POST", false}),
    [](const testing::TestParamInfo<StdinCase>& test) { return test.param.name; });

// A request that must send its body again (here after the server's challenge) can do so from a
// file; from a pipe the bytes are gone, and the transfer fails with curl's code for it.
TEST_F(HttpcTest, BodyFromAPipeThatMustBeSentAgainFailsWithCurlsCode) {
    const auto input = directory_.write("input.bin", std::string(100000, 'x'));
    const std::vector<std::string> arguments{"-sS", "--anyauth",         "-u", "alice:secret", "-T",
                                             "-",   server_.url("/auth")};
    const auto fromFile = httpctest::runProcess(HTTPC_PATH, arguments, {}, std::chrono::seconds(60),
                                                {input.string(), false, {}, {}});
    EXPECT_EQ(fromFile.exitCode, 0) << describe(fromFile);
    EXPECT_EQ(fromFile.out, "got 100000 bytes\n");
    const auto fromPipe = httpctest::runProcess(HTTPC_PATH, arguments, {}, std::chrono::seconds(60),
                                                {input.string(), true, {}, {}});
    EXPECT_EQ(fromPipe.exitCode, 65) << describe(fromPipe);
    EXPECT_THAT(fromPipe.err, HasSubstr("(65)"));
}

TEST_F(HttpcTest, PipedUploadNeedsMemoryFarBelowItsSize) {
    constexpr std::size_t size = 64u * 1024 * 1024;
    const auto big = directory_.write("big.bin", std::string(size, 'b'));
    const auto small = directory_.write("small.bin", "s");
    const auto upload = [&](const fs::path& input) {
        return httpctest::runProcess(
            HTTPC_PATH,
            {"-s", "-o", (directory_.path() / "answer").string(), "-T", "-", server_.url("/count")},
            {}, std::chrono::seconds(120), {input.string(), true, {}, {}});
    };
    const auto tiny = upload(small);
    ASSERT_EQ(tiny.exitCode, 0) << describe(tiny);
    const auto r = upload(big);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(server_.requests().at(1).body.size(), size);
    // As for downloads: the peak grows by far less than the body over a tiny upload.
    EXPECT_LT(r.maxRssKiB - tiny.maxRssKiB, static_cast<long>(size / 1024 / 4))
        << "peak resident set " << r.maxRssKiB << " KiB, for 1 byte " << tiny.maxRssKiB << " KiB";
}

TEST_F(HttpcTest, ProgressBarEndsWhereAFailedTransferStopped) {
    const auto r =
        httpc({"-#", "-o", (directory_.path() / "out").string(), server_.url("/cut")}, {});
    EXPECT_EQ(r.exitCode, 18) << describe(r);
    EXPECT_THAT(r.err, HasSubstr("  7.0%\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("100.0%")));
}

TEST_F(HttpcTest, FormUploadNeedsMemoryFarBelowTheFileSize) {
    constexpr std::size_t size = 64u * 1024 * 1024;
    const auto big = directory_.write("big.bin", std::string(size, 'b'));
    const auto small = directory_.write("small.bin", "s");
    const auto upload = [&](const fs::path& file) {
        return httpc({"-s", "-o", (directory_.path() / "answer").string(), "-F",
                      "f=@" + file.string(), server_.url("/form")});
    };
    const auto tiny = upload(small);
    ASSERT_EQ(tiny.exitCode, 0) << describe(tiny);
    const auto r = upload(big);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_GT(server_.requests().at(1).body.size(), size);
    EXPECT_LT(r.maxRssKiB - tiny.maxRssKiB, static_cast<long>(size / 1024 / 4))
        << "peak resident set " << r.maxRssKiB << " KiB, for 1 byte " << tiny.maxRssKiB << " KiB";
}

TEST_F(HttpcTest, SilentMeansNothingOnStderr) {
    testsupport::UnusedPort port;
    const auto r = httpc({"-s", port.url()});
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.err, "");
}

TEST(Httpc, HelpListsOptionsAndExitsZero) {
    const auto r = httpc({"--help"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_THAT(r.out, HasSubstr("--parallel-max"));
    EXPECT_THAT(r.out, HasSubstr("--cacert"));
}

struct ProxyCase {
    std::string name;
    std::function<std::vector<std::string>(const testsupport::ForwardProxy&)> options;
    std::function<ChildProcess::Environment(const testsupport::ForwardProxy&)> environment;
    int status;
};

class ProxyTest : public HttpcTest, public testing::WithParamInterface<ProxyCase> {
protected:
    testsupport::ForwardProxy proxy_{testsupport::ForwardProxy::Credentials{"agent", "p@ss:w0rd"}};
};

TEST_P(ProxyTest, GoesThroughTheProxy) {
    auto arguments = GetParam().options(proxy_);
    arguments.insert(arguments.end(), {"-s", "-w", "%{http_code}", server_.url("/hello")});
    const auto r = httpc(arguments, GetParam().environment(proxy_));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    ASSERT_GE(proxy_.requestCount(), 1u);
    const auto requests = proxy_.requests();
    EXPECT_EQ(requests.back().target, server_.url("/hello"));
    EXPECT_EQ(requests.back().status, GetParam().status);
    if (GetParam().status == 200) {
        EXPECT_EQ(r.out, "hello world\n200");
        EXPECT_EQ(requests.back().user, "agent");
        EXPECT_EQ(requests.back().password, "p@ss:w0rd");
    } else {
        EXPECT_THAT(r.out, testing::EndsWith("407"));
        EXPECT_EQ(server_.requestCount(), 0u);
    }
}

ChildProcess::Environment noEnvironment(const testsupport::ForwardProxy&) {
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, ProxyTest,
    testing::Values(
        ProxyCase{"ProxyAndProxyUser",
                  [](const testsupport::ForwardProxy& p) {
                      return std::vector<std::string>{"-x", p.url(), "-U", "agent:p@ss:w0rd"};
                  },
                  noEnvironment, 200},
        ProxyCase{"CredentialsInTheProxyUrl",
                  [](const testsupport::ForwardProxy& p) {
                      return std::vector<std::string>{
                          "--proxy",
                          "http://agent:p%40ss%3Aw0rd@127.0.0.1:" + std::to_string(p.port())};
                  },
                  noEnvironment, 200},
        ProxyCase{"EnvironmentProxyWithProxyUser",
                  [](const testsupport::ForwardProxy&) {
                      return std::vector<std::string>{"-U", "agent:p@ss:w0rd"};
                  },
                  [](const testsupport::ForwardProxy& p) {
                      return ChildProcess::Environment{{"http_proxy", p.url()}};
                  },
                  200},
        ProxyCase{"WithoutCredentialsTheProxyRefuses",
                  [](const testsupport::ForwardProxy& p) {
                      return std::vector<std::string>{"-x", p.url()};
                  },
                  noEnvironment, 407}),
    [](const testing::TestParamInfo<ProxyCase>& test) { return test.param.name; });

TEST_F(HttpcTest, EmptyProxyOptionIgnoresTheEnvironment) {
    testsupport::UnusedPort deadProxy;
    const auto r =
        httpc({"-s", "-x", "", server_.url("/hello")}, {{"http_proxy", deadProxy.url()}});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "hello world\n");
}

// As curl: --noproxy's list takes the place of no_proxy's, also when it is empty.
TEST_F(HttpcTest, NoProxyListReplacesTheEnvironments) {
    testsupport::UnusedPort deadProxy;
    const ChildProcess::Environment environment{
        {"http_proxy", deadProxy.url()}, {"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};
    const auto direct = httpc({"-s", server_.url("/hello")}, environment);
    ASSERT_EQ(direct.exitCode, 0) << describe(direct);
    const auto overridden = httpc({"-s", "--noproxy", "", server_.url("/hello")}, environment);
    EXPECT_EQ(overridden.exitCode, 7) << describe(overridden);
    const auto otherList =
        httpc({"-s", "--noproxy", "example.com", server_.url("/hello")}, environment);
    EXPECT_EQ(otherList.exitCode, 7) << describe(otherList);
    const auto listed = httpc({"-s", "--noproxy", "example.com, 127.0.0.1", server_.url("/hello")},
                              {{"http_proxy", deadProxy.url()}});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_EQ(listed.out, "hello world\n");
}

// A pseudo-terminal for httpc's standard error (and output), as a user's: its width set, the
// bytes written to it unchanged (no CR added before LF), read back after the run.
class PseudoTerminal {
public:
    explicit PseudoTerminal(unsigned short columns) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ::ptsname(master_);
        // Held open, so that what the child wrote stays readable after it has ended.
        terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        ::tcgetattr(terminal_, &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(terminal_, TCSANOW, &settings);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ::ioctl(master_, TIOCSWINSZ, &size);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal() {
        ::close(terminal_);
        ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const noexcept { return path_; }

    // Everything written so far.
    std::string output() const {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string path_;
};

const std::string statisticsHeading =
    "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
    "                                 Dload  Upload   Total   Spent    Left  Speed\n";

// The text after the last carriage return: the meter's final line.
std::string lastMeterLine(const std::string& output) {
    const auto start = output.rfind('\r');
    return start == std::string::npos ? std::string() : output.substr(start + 1);
}

struct MeterCase {
    std::string name;
    std::vector<std::string> arguments;
    unsigned short columns;
    /// Standard output on the terminal too.
    bool bodyOnTerminal;
    /// What the terminal shows: the heading, then lines each starting with "\r"; the last one
    /// begins with this; empty: nothing at all.
    std::string lastLine;
};

class ProgressMeterTest : public testing::TestWithParam<MeterCase> {
protected:
    ScriptedHttpServer server_{&route};
    testsupport::TempDirectory directory_{"httpc-meter"};
    testsupport::UnusedPort refused_;
};

TEST_P(ProgressMeterTest, ShowsCurlsStatisticsOnTheTerminal) {
    const auto& c = GetParam();
    PseudoTerminal terminal(c.columns);
    std::vector<std::string> arguments;
    for (const auto& argument : c.arguments) {
        arguments.push_back(argument == "{hello}"     ? server_.url("/hello")
                            : argument == "{refused}" ? refused_.url("/")
                            : argument == "{file}"    ? (directory_.path() / "out").string()
                                                      : argument);
    }
    httpctest::ProcessInput input;
    input.stderrPath = terminal.path();
    input.stdoutPath = c.bodyOnTerminal ? terminal.path() : std::string();
    const auto r = httpctest::runProcess(
        HTTPC_PATH, arguments,
        {{"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}, {"COLUMNS", std::nullopt}},
        std::chrono::seconds(60), input);
    ASSERT_FALSE(r.timedOut);
    std::string shown = terminal.output();
    if (c.bodyOnTerminal) {
        EXPECT_EQ(shown, "hello world\n");
        return;
    }
    if (c.lastLine.empty()) {
        EXPECT_EQ(shown, "");
        return;
    }
    // An error message follows the meter on its own line.
    if (const auto message = shown.find("httpc: ("); message != std::string::npos) {
        shown.resize(message);
    }
    const bool bar = c.lastLine.front() == '#';
    if (bar) {
        EXPECT_THAT(shown, Not(HasSubstr("% Total")));
    } else if (c.columns >= 80) {
        EXPECT_EQ(shown.substr(0, statisticsHeading.size()), statisticsHeading) << shown;
    }
    EXPECT_THAT(lastMeterLine(shown), testing::StartsWith(c.lastLine)) << shown;
    EXPECT_EQ(shown.back(), '\n') << shown;
    // Every line fits, one column left free.
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i <= shown.size(); ++i) {
        if (i == shown.size() || shown[i] == '\r' || shown[i] == '\n') {
            EXPECT_LT(i - lineStart, c.columns) << shown.substr(lineStart, i - lineStart);
            lineStart = i + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, ProgressMeterTest,
    testing::Values(
        MeterCase{"IntoAFile",
                  {"-o", "{file}", "{hello}"},
                  80,
                  false,
                  "100    12  100    12    0     0 "},
        MeterCase{"BodyThroughAPipe", {"{hello}"}, 80, false, "100    12  100    12    0     0 "},
        MeterCase{"NarrowTerminal",
                  {"-o", "{file}", "{hello}"},
                  40,
                  false,
                  "100    12  100    12    0     0"},
        MeterCase{"AfterAFailure",
                  {"-o", "{file}", "{refused}"},
                  80,
                  false,
                  "  0     0    0     0    0     0 "},
        MeterCase{"NotWhenTheBodyIsOnTheTerminal", {"{hello}"}, 80, true, ""},
        MeterCase{"NotWhenSilent", {"-s", "-o", "{file}", "{hello}"}, 80, false, ""},
        MeterCase{"BarInstead", {"-#", "-o", "{file}", "{hello}"}, 80, false, "####"}),
    [](const testing::TestParamInfo<MeterCase>& test) { return test.param.name; });

struct TrustCase {
    std::string name;
    std::function<std::vector<std::string>()> options;
    int exitCode;
};

class TrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(TrustTest, VerifiesTheServer) {
    const auto& pki = testsupport::TestPki::shared();
    ScriptedHttpServer::Options tls;
    tls.tls = testsupport::TlsServerOptions{pki.identity(testsupport::ServerCertificate::Valid)};
    ScriptedHttpServer server(&route, tls);
    auto arguments = GetParam().options();
    arguments.insert(arguments.end(), {"-s", "-S", server.url("/hello")});
    const auto r = httpc(arguments);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << describe(r);
    EXPECT_EQ(r.out, GetParam().exitCode == 0 ? "hello world\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Httpc, TrustTest,
    testing::Values(TrustCase{"TestCaAccepted",
                              [] {
                                  return std::vector<std::string>{
                                      "--cacert", testsupport::TestPki::shared().caFile().string()};
                              },
                              0},
                    TrustCase{"UnrelatedCaRefused",
                              [] {
                                  return std::vector<std::string>{
                                      "--cacert",
                                      testsupport::TestPki::shared().unrelatedCaFile().string()};
                              },
                              60},
                    TrustCase{"SystemStoreRefuses", [] { return std::vector<std::string>{}; }, 60}),
    [](const testing::TestParamInfo<TrustCase>& test) { return test.param.name; });

// Large bodies, redirects and the progress bar, on nginx.
class HttpcNginxTest : public testsupport::NginxSuite<HttpcNginxTest> {
public:
    static testsupport::NginxFixture::Options nginxOptions() {
        testsupport::NginxFixture::Options options;
        options.https = false;
        return options;
    }

protected:
    testsupport::TempDirectory directory_{"httpc-nginx"};
};

TEST_F(HttpcNginxTest, DownloadsToFileWithMemoryFarBelowTheBodySize) {
    constexpr std::uint64_t size = 100ull * 1024 * 1024;
    const auto file = directory_.path() / "100m.bin";
    const auto small = httpc(
        {"-s", "-o", (directory_.path() / "100b.bin").string(), nginx->httpUrl("/files/100b.bin")});
    ASSERT_EQ(small.exitCode, 0) << describe(small);
    const auto r = httpc(
        {"-s", "-o", file.string(), "-w", "%{size_download}", nginx->httpUrl("/files/100m.bin")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, std::to_string(size));
    EXPECT_EQ(fs::file_size(file), size);
    EXPECT_EQ(entriesIn(directory_.path()), 2u);
    // The body streams through: the peak grows by far less than the body over a tiny download
    // (comparing the two keeps sanitizer builds, with their larger base, to the same bound).
    EXPECT_LT(r.maxRssKiB - small.maxRssKiB, static_cast<long>(size / 1024 / 4))
        << "peak resident set " << r.maxRssKiB << " KiB, for 100 bytes " << small.maxRssKiB
        << " KiB";
}

TEST_F(HttpcNginxTest, FollowsRedirectsAndCountsThem) {
    const auto url = nginx->httpUrl("/redirect/302/2");
    const std::string format = "%{num_redirects} %{http_code} %{url_effective}";
    testsupport::TempDirectory directory("httpc-redirects");
    const auto body = (directory.path() / "body").string();
    const auto followed = httpc({"-s", "-o", body, "-L", "-w", format, url});
    ASSERT_EQ(followed.exitCode, 0) << describe(followed);
    EXPECT_EQ(followed.out, "2 200 " + nginx->httpUrl("/echo"));

    const auto notFollowed = httpc({"-s", "-o", body, "-w", format, url});
    ASSERT_EQ(notFollowed.exitCode, 0) << describe(notFollowed);
    EXPECT_EQ(notFollowed.out, "0 302 " + url);

    const auto limited = httpc({"-s", "-L", "--max-redirs", "1", url});
    EXPECT_EQ(limited.exitCode, 47) << describe(limited);
}

TEST_F(HttpcNginxTest, ProgressBarOnlyWhenForcedOffATerminal) {
    const auto file = directory_.path() / "1m.bin";
    const auto forced = httpc({"-#", "-o", file.string(), nginx->httpUrl("/files/1m.bin")});
    ASSERT_EQ(forced.exitCode, 0) << describe(forced);
    EXPECT_THAT(forced.err, HasSubstr("100.0%"));
    EXPECT_THAT(forced.err, HasSubstr("####"));

    const auto automatic = httpc({"-o", file.string(), nginx->httpUrl("/files/1m.bin")});
    ASSERT_EQ(automatic.exitCode, 0) << describe(automatic);
    EXPECT_EQ(automatic.err, "");
}

}  // namespace
