#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace httpc {

/// The exit codes httpc uses by name. They are libcurl's error numbers, as curl exits with them.
namespace exitcode {
constexpr int OK = 0;
/// Bad command line, or the client could not be set up (curl's "failed to initialize").
constexpr int FAILED_INIT = 2;
/// --fail and an HTTP status of 400 or above.
constexpr int HTTP_RETURNED_ERROR = 22;
/// A local output (file, standard output) could not be written.
constexpr int WRITE_ERROR = 23;
/// A local input (-T or @file) could not be read.
constexpr int READ_ERROR = 26;
constexpr int OPERATION_TIMED_OUT = 28;
/// -C and a server that does not continue the body where asked.
constexpr int RANGE_ERROR = 33;
/// --disallow-username-in-url and a URL with a user name (curl's "login denied").
constexpr int LOGIN_DENIED = 67;
/// A transfer was cancelled without the user asking (curl's "aborted by callback").
constexpr int ABORTED_BY_CALLBACK = 42;
}  // namespace exitcode

/// A failure of httpc's own around a transfer (a local file, --fail), with its exit code.
class TransferError : public std::runtime_error {
public:
    TransferError(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

/// The exit code for the failure of one transfer (null: ok): TransferError's own code, the
/// libcurl code at the end of a client failure's message (curlCodeInMessage of the platform:
/// httpc sees the client's failures only as platform exceptions), 28 for a time-out, 42 for a
/// cancellation, 2 otherwise.
int exitCodeFor(const std::exception_ptr& failure);

/// One line about the failure for the user, without the "(CURLcode=N)" tail.
std::string describeFailure(const std::exception_ptr& failure);

/// A failure as the user is told of it. Plain data: unlike the exception it comes from, it can
/// go to another thread without the two threads sharing the exception object.
struct FailureReport {
    int exitCode = 0;
    std::string message;
};

/// exitCodeFor() and describeFailure() of a failure (not null).
FailureReport reportOf(const std::exception_ptr& failure);

}  // namespace httpc
