#pragma once

#include "httpc/cli/Options.hpp"
#include "httpc/output/ExitCodes.hpp"
#include "httpc/output/OutputTarget.hpp"
#include "httpc/output/ProgressMeter.hpp"
#include "httpc/run/InterruptWatcher.hpp"
#include "httpc/run/TransferResult.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httpc {

/// Runs the command line's transfers one after another on the first client, or (-Z) as
/// asynchronous requests with at most --parallel-max at once, each started on the client that
/// runs the fewest, and writes each one's body, -w text and error line. Every output is written
/// on the thread that called run().
///
/// An interruption (the watcher's flag) stops the transfers: the running ones are cancelled by
/// their progress callbacks (and, in parallel, by the watcher's action), none is started any
/// more, and their output files stay as far as they got, as after any failure (OutputTarget).
/// Distinct objects: safe. Shared objects: unsafe.
class TransferRunner {
public:
    /// Every argument must outlive the runner; clients holds at least one.
    TransferRunner(const Options& options,
                   std::vector<foundation::httpclient_core::HttpClient*> clients,
                   ProgressMeter& meter, const InterruptWatcher& interrupts);

    /// @return the exit code: that of the last transfer, as curl's (in parallel: of the last
    ///         failed transfer to finish, else 0).
    int run();

    /// Every request runs with this configuration in place of the client's (an operation after
    /// --next).
    void setRequestConfiguration(foundation::httpclient_core::ClientConfiguration configuration) {
        requestConfiguration_ = std::move(configuration);
    }

    /// Called on run()'s thread after each URL's last try has been written out (not after an
    /// interruption): curl writes its cookie jar there.
    void setAfterEachTransfer(std::function<void()> action) { afterEach_ = std::move(action); }

private:
    struct Transfer;
    struct RetryState;
    struct Finished;
    struct ParallelRun;

    int runSerial();
    int runParallel();
    /// -Z: starts one transfer as an asynchronous request on the client that runs the fewest;
    /// its end, also a failure to start, is reported to run.
    void startParallel(ParallelRun& run, std::size_t index);
    /// -Z: starts the tries again that are due, then new transfers, up to --parallel-max.
    void startWhatIsDue(ParallelRun& run);
    /// -Z: waits for a transfer to end (then in done) or for the next try again to be due.
    /// @return false when nothing runs and nothing waits to be tried again.
    bool awaitFinished(ParallelRun& run, std::optional<Finished>& done);
    /// -Z: a transfer that ended is tried again later or completed.
    /// @return the exit code of the completed transfer; ok for one to try again.
    int settle(ParallelRun& run, Finished done);
    /// After each completed URL (not after a try that is repeated): what the run does then,
    /// such as writing the cookie jar.
    void transferDone();
    /// Makes the transfer's request and output; a failure is recorded in the transfer.
    void prepare(Transfer& transfer);
    /// What a finished try comes to: its failure (none for success), and how its body goes to
    /// the output.
    struct Verdict {
        std::optional<FailureReport> failure;
        /// --fail and a status of 400 or above: the body of the answer is kept back.
        bool failedStatus = false;
        /// A resumed file that was complete already: the body that came is not added.
        bool bodyIgnored = false;
    };
    /// Output, -w and the error line; returns the exit code.
    int complete(Transfer& transfer, std::optional<foundation::httpclient_core::HttpResponse>,
                 std::optional<FailureReport> failure);
    /// The result's fields that the command line decides (URL, method, file name, referer).
    TransferResult resultOf(const Transfer& transfer) const;
    /// A transfer that the head callback stopped: --fail's status, or a resume refused.
    void judgeStop(const Transfer& transfer, TransferResult& result, Verdict& verdict) const;
    /// The result's fields from the transaction report; the total time it gives, if any.
    std::optional<double> readReport(const foundation::httpclient_core::TransactionReport& report,
                                     bool answered, TransferResult& result) const;
    /// The result's fields from the response, and what --fail and -C make of its status.
    void judgeResponse(const Transfer& transfer,
                       const foundation::httpclient_core::HttpResponse& response,
                       TransferResult& result, Verdict& verdict) const;
    /// The heads to -D and the output, the body kept or dropped, --etag-save, -J's name.
    void writeOutput(Transfer& transfer, TransferResult& result, Verdict& verdict,
                     const foundation::httpclient_core::TransactionReport* report);
    void reportError(const TransferResult& result) const;
    /// --retry: when this try failed in a way worth another (the client's RetryPolicy, set up
    /// as curl's rules, decides), drops its output, tells the user and returns the delay
    /// before the next try.
    std::optional<std::chrono::milliseconds> retryDelayAfter(
        Transfer& transfer, const std::optional<foundation::httpclient_core::HttpResponse>&,
        const std::optional<FailureReport>& failure, RetryState& state);
    /// --etag-save: the ETag lines of the heads, their values one a line, onto the file.
    void saveEtags(const std::string& heads);
    /// -D: the head to its file or standard output; a failure to write it becomes the failure.
    void dumpHead(const std::string& head, std::optional<FailureReport>& failure);

    const Options& options_;
    std::vector<foundation::httpclient_core::HttpClient*> clients_;
    ProgressMeter& meter_;
    const InterruptWatcher& interrupts_;
    std::function<void()> afterEach_;
    std::optional<foundation::httpclient_core::ClientConfiguration> requestConfiguration_;
    /// --etag-compare's tag, read when the run starts.
    std::optional<std::string> ifNoneMatch_;
    bool headsDumped_ = false;
};

}  // namespace httpc
