#include "ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace httpctest {

namespace {

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Three steps in a fixed order: copy the parent's variables, erase the proxy variables, apply the
// overrides. Since the overrides come last, a test can still set http_proxy for its child on
// purpose.
std::vector<std::string> childEnvironment(const ChildProcess::Environment& overrides) {
    static const std::array<const char*, 10> proxyVariables = {
        "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
        "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "ftp_proxy",   "FTP_PROXY"};
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The split is at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const char* name : proxyVariables) {
        variables.erase(name);
    }
    for (const auto& [name, value] : overrides) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers refer to the characters inside the given strings, so the vector must outlive the
// result and must not change until the spawn is done. The null pointer at the end is the
// terminator that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Environment& environment, const Input& input) {
    int inPipe[2] = {-1, -1};
    if (input.throughPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) {
        throwErrno(errno, "pipe2");
    }
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        throwErrno(errno, "pipe2");
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throwErrno(error, "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input.throughPipe) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                         input.path.empty() ? "/dev/null" : input.path.c_str(),
                                         O_RDONLY, 0);
    }
    if (input.stdoutPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, input.stdoutPath.c_str(),
                                         O_WRONLY | O_NOCTTY, 0);
    }
    if (input.stderrPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, input.stderrPath.c_str(),
                                         O_WRONLY | O_NOCTTY, 0);
    }

    // The child starts with default signal handling, whatever the test runner set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto envp = childEnvironment(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes,
                                    argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (input.throughPipe) {
        ::close(inPipe[0]);
    }
    if (error != 0) {
        ::close(outFd_);
        ::close(errFd_);
        if (input.throughPipe) {
            ::close(inPipe[1]);
        }
        pid_ = -1;
        throwErrno(error, "posix_spawn");
    }
    if (input.throughPipe) {
        // Feeds the file until its end or until the child stops reading.
        feeder_ = std::thread([fd = inPipe[1], path = input.path] {
            // A child that stops reading makes the write fail (EPIPE) instead of ending the test.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t n = file < 0 ? 0 : ::read(file, buffer, sizeof buffer); n > 0;
                 n = ::read(file, buffer, sizeof buffer)) {
                const char* p = buffer;
                while (n > 0) {
                    const ssize_t w = ::write(fd, p, static_cast<std::size_t>(n));
                    if (w < 0 && errno == EINTR) {
                        continue;
                    }
                    if (w <= 0) {
                        n = -1;
                        break;
                    }
                    p += w;
                    n -= w;
                }
                if (n < 0) {
                    break;
                }
            }
            if (file >= 0) {
                ::close(file);
            }
            ::close(fd);
        });
    }
}

// Called from wait() and from the destructor; after the first join the thread is no longer
// joinable and the second call does nothing.
void ChildProcess::joinFeeder() noexcept {
    if (feeder_.joinable()) {
        feeder_.join();
    }
}

ChildProcess::~ChildProcess() {
    // The kill has to come before the join: a feeder blocked on a full pipe returns once the
    // reader is gone.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    joinFeeder();
    if (outFd_ >= 0) {
        ::close(outFd_);
    }
    if (errFd_ >= 0) {
        ::close(errFd_);
    }
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> fds{{{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}}};
    std::array<std::string*, 2> targets{&result.out, &result.err};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid_, SIGKILL);
            break;
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throwErrno(errno, "poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            // poll() also reports a hangup in revents, so data still in the pipe is read first and
            // a later read returns 0.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll() ignores a negative descriptor, and the loop ends when both are negative.
                // The members outFd_ and errFd_ keep the real values for the destructor to close.
                fds[i].fd = -1;
            }
        }
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throwErrno(errno, "wait4");
        }
    }
    // The number may be reused once the child is reaped, so the destructor must not signal it.
    pid_ = -1;
    // The child is gone: the feeder's writes fail now if it was still writing.
    joinFeeder();
    result.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ChildProcess::Environment& environment,
                         std::chrono::milliseconds timeout, const ChildProcess::Input& input) {
    return ChildProcess(program, arguments, environment, input).wait(timeout);
}

}  // namespace httpctest
