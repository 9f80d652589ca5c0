#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httpctest {

/// How a child process ended, and what it wrote.
struct ProcessResult {
    /// The exit status; -1 when the child was ended by a signal.
    int exitCode = -1;
    /// The signal that ended the child, 0 when it exited.
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
    /// The child's peak resident set size, from wait4's rusage.
    long maxRssKiB = 0;
};

/// Where a child's standard input comes from.
struct ProcessInput {
    /// The file read; empty: no input at all.
    std::string path;
    /// Through a pipe that a thread of the test fills, rather than the file itself.
    bool throughPipe = false;
    /// When set, standard output or error is this file (a terminal, say), not captured.
    std::string stdoutPath;
    std::string stderrPath;
};

/// A program run with posix_spawn, its standard output and error captured through pipes and its
/// standard input empty, or a file's content (opened as the input itself, or fed through a
/// pipe, which cannot seek). The environment is the test's, with the proxy variables removed (so
/// that the user's proxy settings never reach a loopback test) and the given overrides applied
/// (an empty optional removes a variable).
/// Distinct objects: safe. Shared objects: unsafe.
class ChildProcess {
public:
    using Environment = std::map<std::string, std::optional<std::string>>;

    using Input = ProcessInput;

    /// Starts the program. @throws std::system_error when it cannot be spawned.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const Environment& environment = {}, const Input& input = {});
    /// Kills and reaps a child that was not waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }

    /// Reads both pipes until the child closes them, then reaps it; a child still running at the
    /// deadline is killed (timedOut).
    ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    void joinFeeder() noexcept;

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::thread feeder_;
};

/// Runs the program to its end.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ChildProcess::Environment& environment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         const ChildProcess::Input& input = {});

}  // namespace httpctest
