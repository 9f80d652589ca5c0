// httpc's parallel transfers and its handling of Ctrl-C, as a process.

#include "ChildProcess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using httpctest::ChildProcess;
using httpctest::ProcessResult;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) +
           (r.timedOut ? " (timed out)" : "") + "\nstderr: " + r.err;
}

// Holds each request until `quorum` of them are in the server at once (or ten seconds have
// passed), and records the most it saw at once: a serial client never reaches the quorum.
class ConcurrencyProbe {
public:
    explicit ConcurrencyProbe(std::size_t quorum) : quorum_(quorum) {}

    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++inside_;
        peak_ = std::max(peak_, inside_);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return peak_ >= quorum_; });
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --inside_;
    }
    std::size_t peak() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return peak_;
    }

private:
    const std::size_t quorum_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t inside_ = 0;
    std::size_t peak_ = 0;
};

// Each body names its path and is long enough to arrive in several pieces.
std::string bodyFor(const std::string& target) {
    return "<" + target + ">" + std::string(48 * 1024, 'x') + "</" + target + ">\n";
}

struct ParallelCase {
    std::string name;
    std::size_t urls;
    std::size_t parallelMax;
    // Requests that must be in the server at once.
    std::size_t quorum;
};

class ParallelTest : public testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelTest, RunsTheUrlsAtOnceWithinTheLimit) {
    const auto& c = GetParam();
    ConcurrencyProbe probe(c.quorum);
    ScriptedHttpServer server([&](const ReceivedRequest& request, Responder& out) {
        probe.enter();
        out.respond(200, "OK", {}, bodyFor(request.target));
        probe.leave();
    });
    std::vector<std::string> arguments{"-Z", "--parallel-max", std::to_string(c.parallelMax), "-s",
                                       "-w", "%{http_code}\\n"};
    for (std::size_t i = 0; i < c.urls; ++i) {
        arguments.push_back(server.url("/item/" + std::to_string(i)));
    }
    const auto r = httpctest::runProcess(HTTPC_PATH, arguments);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_GE(probe.peak(), c.quorum);
    EXPECT_LE(probe.peak(), c.parallelMax);

    // Every body whole and once, each followed by its -w line, and nothing else.
    std::set<std::string> seen;
    std::string_view rest = r.out;
    while (!rest.empty()) {
        const auto close = rest.find('>');
        ASSERT_TRUE(rest.front() == '<' && close != std::string_view::npos) << rest.substr(0, 80);
        const std::string target(rest.substr(1, close - 1));
        const std::string expected = bodyFor(target) + "200\n";
        ASSERT_EQ(rest.substr(0, expected.size()), expected) << "body of " << target;
        EXPECT_TRUE(seen.insert(target).second) << target;
        rest.remove_prefix(expected.size());
    }
    EXPECT_EQ(seen.size(), c.urls);
}

INSTANTIATE_TEST_SUITE_P(Httpc, ParallelTest,
                         testing::Values(ParallelCase{"FiftyUrls", 50, 50, 10},
                                         // More than one client of the bundle runs at once.
                                         ParallelCase{"HundredAtOnce", 100, 100, 100},
                                         ParallelCase{"LimitedToThree", 12, 3, 3}),
                         [](const testing::TestParamInfo<ParallelCase>& test) {
                             return test.param.name;
                         });

// With cookies, -Z runs every transfer on one client, whose handles fill one jar at once from
// their I/O threads: each of 300 responses sets a cookie of its own, and the jar written at the
// end holds them all, once each.
TEST(ParallelCookies, ThreeHundredTransfersFillOneJar) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        const std::string name = "c" + request.target.substr(request.target.rfind('/') + 1);
        out.respond(200, "OK", {{"Set-Cookie", name + "=" + request.target + "; Path=/"}}, "");
    });
    testsupport::TempDirectory directory("httpc-parallel-cookies");
    const std::string jar = (directory.path() / "jar.txt").string();
    constexpr int urls = 300;
    std::vector<std::string> arguments{"-Z", "--parallel-max", "50", "-s", "-b", "", "-c", jar};
    for (int i = 0; i < urls; ++i) {
        arguments.push_back(server.url("/set/" + std::to_string(i)));
    }
    const auto r = httpctest::runProcess(HTTPC_PATH, arguments, {}, std::chrono::seconds(120));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::ifstream in(jar);
    std::set<std::string> cookies;
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        ++lines;
        const auto name = line.find("\tc");
        ASSERT_NE(name, std::string::npos) << line;
        cookies.insert(line.substr(name + 1));
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(urls));
    EXPECT_EQ(cookies.size(), static_cast<std::size_t>(urls));
    for (int i = 0; i < urls; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(cookies.count("c" + n + "\t/set/" + n), 1u) << n;
    }
    EXPECT_TRUE(fs::exists(jar));
}

struct InterruptCase {
    std::string name;
    bool parallel;
    std::size_t urls;
};

class InterruptTest : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTest, CtrlCCancelsEverythingAndLeavesNoFile) {
    const auto& c = GetParam();
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) { out.stall(); });
    testsupport::TempDirectory directory("httpc-interrupt");
    std::vector<std::string> arguments{"-s"};
    if (c.parallel) {
        arguments.push_back("-Z");
    }
    for (std::size_t i = 0; i < c.urls; ++i) {
        arguments.insert(arguments.end(),
                         {"-o", (directory.path() / ("out" + std::to_string(i))).string(),
                          server.url("/stall/" + std::to_string(i))});
    }
    ChildProcess child(HTTPC_PATH, arguments);
    ASSERT_TRUE(server.waitForRequests(c.parallel ? c.urls : 1, std::chrono::seconds(30)));
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const auto r = child.wait(std::chrono::seconds(30));

    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, SIGINT) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server.requestCount(), c.parallel ? c.urls : 1u) << "nothing started afterwards";
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

INSTANTIATE_TEST_SUITE_P(Httpc, InterruptTest,
                         testing::Values(InterruptCase{"Serial", false, 3},
                                         InterruptCase{"Parallel", true, 5}),
                         [](const testing::TestParamInfo<InterruptCase>& test) {
                             return test.param.name;
                         });

// --retry in parallel: each transfer that failed in a transient way is tried again on its own,
// the others are not, and every -w line tells the final outcome. As curl, the failed answer's
// body has gone to standard output already.
TEST(ParallelRetry, TriesTransientFailuresAgainAndNothingElse) {
    std::mutex mutex;
    std::map<std::string, int> seen;
    ScriptedHttpServer server([&](const ReceivedRequest& request, Responder& out) {
        int count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            count = seen[request.target]++;
        }
        if (request.target.rfind("/missing", 0) == 0) {
            out.respond(404, "Not Found", {}, "no\n");
        } else if (count == 0) {
            out.respond(503, "Busy", {}, "busy\n");
        } else {
            out.respond(200, "OK", {}, "ok " + request.target + "\n");
        }
    });
    const auto r = httpctest::runProcess(
        HTTPC_PATH, {"-Z", "-s", "--retry", "2", "-w", "%{url} %{http_code}\\n", server.url("/a"),
                     server.url("/b"), server.url("/missing")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::multiset<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
        lines.insert(line);
    }
    EXPECT_EQ(lines, (std::multiset<std::string>{
                         "busy", "busy", "ok /a", "ok /b", "no", server.url("/a") + " 200",
                         server.url("/b") + " 200", server.url("/missing") + " 404"}));
    EXPECT_EQ(server.requestCount(), 5u);
}

class RetryInterruptTest : public testing::TestWithParam<bool> {};

// A signal ends the wait for the next try at once, however long the delay.
TEST_P(RetryInterruptTest, CtrlCEndsTheWaitForTheNextTry) {
    ScriptedHttpServer server(
        [](const ReceivedRequest&, Responder& out) { out.respond(503, "Busy", {}, "busy\n"); });
    std::vector<std::string> arguments{"-s",  "--retry",          "5", "--retry-delay",
                                       "600", server.url("/busy")};
    if (GetParam()) {
        arguments.insert(arguments.begin(), "-Z");
    }
    ChildProcess child(HTTPC_PATH, arguments);
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30)));
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const auto r = child.wait(std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, SIGINT) << describe(r);
    EXPECT_EQ(server.requestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Httpc, RetryInterruptTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& test) {
                             return test.param ? "Parallel" : "Serial";
                         });

}  // namespace
