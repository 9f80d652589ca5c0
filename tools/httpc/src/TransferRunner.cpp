#include "httpc/TransferRunner.hpp"

#include "httpc/ExitCodes.hpp"
#include "httpc/FdSink.hpp"
#include "httpc/RequestBuilder.hpp"
#include "httpc/WriteOut.hpp"

#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace httpc {

using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;
using foundation::httpclient_core::ProgressAction;
using foundation::httpclient_core::TransferProgress;

namespace {

FailureReport httpError(int status) {
    return {exitcode::httpReturnedError,
            "The requested URL returned error: " + std::to_string(status)};
}

// --create-dirs: the folders an output path needs, with curl's mode.
void createFoldersFor(const std::string& path) {
    // Makes the folders from the outermost in: "a/b/c.txt" needs "a", then "a/b". The last part is
    // the file itself and is left alone.
    const auto folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        return;
    }
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        // A folder that is already there is no error, which also covers one that another process
        // makes at the same moment. The umask still applies to the mode.
        if (::mkdir(current.c_str(), 0750) != 0 && errno != EEXIST) {
            throw TransferError(
                exitcode::writeError,
                "Failed to create the directory " + current.string() + ": " + std::strerror(errno));
        }
    }
}

}  // namespace

// Needs options_.dumpHeader to be set. A failure that the caller already has is kept, and a write
// error is only filled in when there is none.
void TransferRunner::dumpHead(const std::string& head, std::optional<FailureReport>& failure) {
    const std::string& path = *options_.dumpHeader;
    int fd = STDOUT_FILENO;
    if (path != "-") {
        // As curl: the first transfer's head replaces what the file held, later ones follow it.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (headsDumped_ ? O_APPEND : O_TRUNC);
        fd = ::open(path.c_str(), flags, 0666);
    }
    // Set whether or not the open worked, so a later head is appended and never empties the file
    // again.
    headsDumped_ = true;
    FdSink sink(fd, fd != STDOUT_FILENO);
    // The order matters: a descriptor that failed to open is neither written nor closed, and a
    // failing close counts as a failed write, since errors can surface that late.
    if ((fd < 0 || !sink.write(head) || !sink.close()) && !failure) {
        const int error = fd < 0 ? errno : sink.error();
        failure = FailureReport{exitcode::writeError, "Failed to write the head to " +
                                                          (path == "-" ? "stdout" : path) + ": " +
                                                          std::strerror(error)};
    }
}

struct TransferRunner::Transfer {
    const TransferSpec* spec = nullptr;
    std::optional<HttpRequest> request;
    std::unique_ptr<OutputTarget> output;
    std::optional<FailureReport> setupFailure;
    std::chrono::steady_clock::time_point started;
    /// The URL of the request, as the user sees it (-G's query, no credentials).
    std::string shownUrl;
};

TransferRunner::TransferRunner(const Options& options,
                               foundation::httpclient_core::HttpClient& client,
                               ProgressMeter& meter, const InterruptWatcher& interrupts)
    : options_(options), client_(client), meter_(meter), interrupts_(interrupts) {}

int TransferRunner::run() {
    return options_.parallel ? runParallel() : runSerial();
}

void TransferRunner::prepare(Transfer& transfer) {
    transfer.started = std::chrono::steady_clock::now();
    try {
        const TransferSpec& spec = *transfer.spec;
        transfer.shownUrl = requestUrl(options_, spec.url);
        std::string path;
        if (spec.output.kind == OutputSpec::Kind::File) {
            path = spec.output.path;
        } else if (spec.output.kind == OutputSpec::Kind::RemoteName) {
            path = remoteFileName(spec.url);
        }
        if (!path.empty() && options_.outputDir) {
            // As curl: also in front of an absolute path.
            path = *options_.outputDir + "/" + path;
        }
        if (!path.empty() && options_.createDirs) {
            createFoldersFor(path);
        }
        const bool withHead = options_.includeHead || options_.headOnly;
        const bool headOnStdout = options_.dumpHeader && *options_.dumpHeader == "-";
        // On standard output the body waits when something must be decided or written before
        // it, or when it would interleave with other transfers' bodies. A file is not touched
        // for an error status under --fail, as with curl, whose libcurl stops before the body.
        const bool spool = withHead || options_.failOnError ||
                           (path.empty() && (options_.parallel || headOnStdout));
        transfer.output = std::make_unique<OutputTarget>(path, spool, options_.removeOnError);
        transfer.request.emplace(buildRequest(options_, spec.url, &transfer.shownUrl));

        const std::size_t slot = meter_.begin();
        ProgressMeter* meter = &meter_;
        const InterruptWatcher* interrupts = &interrupts_;
        transfer.request->setProgressCallback(
            [meter, slot, interrupts](const TransferProgress& progress) {
                meter->update(slot, progress);
                return interrupts->interrupted() ? ProgressAction::Abort : ProgressAction::Continue;
            });
    } catch (...) {
        transfer.setupFailure = reportOf(std::current_exception());
        transfer.request.reset();
    }
}

int TransferRunner::complete(Transfer& transfer, std::optional<HttpResponse> response,
                             std::optional<FailureReport> failure) {
    const TransferSpec& spec = *transfer.spec;
    TransferResult result;
    result.url = spec.url;
    result.effectiveUrl = transfer.shownUrl.empty() ? spec.url : transfer.shownUrl;
    result.method = std::string(toString(methodFor(options_)));
    result.fileName = transfer.output ? transfer.output->path() : std::string();
    if (response) {
        result.httpCode = response->getStatusCode();
        if (response->hasTransactionReport()) {
            const auto& report = response->getTransactionReport();
            result.numRedirects = report.getRedirectCount();
            if (!report.getEffectiveURL().empty()) {
                result.effectiveUrl = report.getEffectiveURL().toAsciiString();
            }
        }
        result.contentType = response->getHeaders().getHeader("Content-Type").value_or("");
        if (options_.dumpHeader && (!failure || failure->exitCode != exitcode::writeError)) {
            dumpHead(responseHead(*response), failure);
        }
        if (!failure && options_.failOnError && result.httpCode >= 400) {
            failure = httpError(result.httpCode);
        }
    }
    if (transfer.output) {
        result.sizeDownload = transfer.output->bodyBytes();
        // The client only knows that the body could not be written; the output knows why.
        if (failure && failure->exitCode == exitcode::writeError) {
            if (auto message = transfer.output->failure()) {
                failure->message = std::move(*message);
            }
        }
        if (failure) {
            transfer.output->discard();
        } else {
            try {
                transfer.output->commit(options_.includeHead || options_.headOnly
                                            ? responseHead(*response)
                                            : std::string());
            } catch (...) {
                transfer.output->discard();
                failure = reportOf(std::current_exception());
            }
        }
    }
    if (!failure && options_.failWithBody && result.httpCode >= 400) {
        failure = httpError(result.httpCode);
    }
    // The response's body stream writes into the output's files: let go of both together.
    response.reset();
    transfer.output.reset();
    result.timeTotalSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer.started).count();
    if (failure) {
        result.exitCode = failure->exitCode;
        result.errorMessage = failure->message;
    }

    const bool interrupted = interrupts_.interrupted() && failure.has_value();
    if (options_.writeOut && !interrupted) {
        const auto text = expandWriteOut(*options_.writeOut, result);
        static_cast<void>(writeAll(STDOUT_FILENO, text.out));
        static_cast<void>(writeAll(STDERR_FILENO, text.err));
    }
    if (failure && !interrupted) {
        reportError(result);
    }
    return result.exitCode;
}

// Reads only the URL, exit code and message, because retryDelayAfter passes a result with nothing
// else filled in. The URL is printed in its redacted form.
void TransferRunner::reportError(const TransferResult& result) const {
    if (options_.silent && !options_.showError) {
        return;
    }
    const std::string url = foundation::httpclient_core::URL(result.url).toRedactedString();
    static_cast<void>(writeAll(STDERR_FILENO, "httpc: (" + std::to_string(result.exitCode) + ") " +
                                                  url + ": " + result.errorMessage + "\n"));
}

int TransferRunner::runSerial() {
    int exitCode = exitcode::ok;
    for (const auto& spec : options_.transfers) {
        if (interrupts_.interrupted()) {
            break;
        }
        Transfer transfer;
        transfer.spec = &spec;
        prepare(transfer);
        if (transfer.setupFailure) {
            exitCode = complete(transfer, std::nullopt, transfer.setupFailure);
            continue;
        }
        std::optional<HttpResponse> response;
        std::optional<FailureReport> failure;
        try {
            response.emplace(client_.makeRequest(std::move(*transfer.request),
                                                 HttpResponse(transfer.output->bodyStream())));
        } catch (...) {
            failure = reportOf(std::current_exception());
        }
        transfer.request.reset();
        meter_.finish();
        exitCode = complete(transfer, std::move(response), failure);
    }
    return exitCode;
}

int TransferRunner::runParallel() {
    struct Finished {
        std::size_t index;
        std::optional<HttpResponse> response;
        std::optional<FailureReport> failure;
    };
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::deque<Finished> finished;
    // A request that fails to start might still have called its handler: count it once.
    std::vector<bool> reported(options_.transfers.size(), false);
    auto report = [&](std::size_t index, std::optional<HttpResponse> response,
                      std::optional<FailureReport> failure) {
        if (!reported[index]) {
            reported[index] = true;
            finished.push_back({index, std::move(response), std::move(failure)});
        }
    };

    std::vector<Transfer> transfers(options_.transfers.size());
    std::size_t started = 0;
    std::size_t running = 0;
    int exitCode = exitcode::ok;

    auto startNext = [&] {
        Transfer& transfer = transfers[started];
        transfer.spec = &options_.transfers[started];
        const std::size_t index = started++;
        prepare(transfer);
        if (transfer.setupFailure) {
            std::lock_guard<std::mutex> lock(mutex);
            report(index, std::nullopt, transfer.setupFailure);
            ++running;
            return;
        }
        foundation::httpclient_core::CompletionHandler handler(
            [&, index](HttpRequest, HttpResponse response, std::exception_ptr failure) {
                // Read here, on the thread that got it: the exception object stays with the
                // client's threads.
                auto failureReport =
                    failure ? std::optional<FailureReport>(reportOf(failure)) : std::nullopt;
                std::lock_guard<std::mutex> lock(mutex);
                report(index, std::move(response), std::move(failureReport));
                // Notified under the lock: once the last report is taken, run() returns and
                // the condition variable is gone.
                finishedChanged.notify_one();
            });
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++running;
        }
        try {
            client_.makeAsyncRequest(std::move(*transfer.request),
                                     HttpResponse(transfer.output->bodyStream()),
                                     std::move(handler));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            report(index, std::nullopt, reportOf(std::current_exception()));
        }
        transfer.request.reset();
    };

    for (;;) {
        while (started < transfers.size() && running < options_.parallelMax &&
               !interrupts_.interrupted()) {
            startNext();
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (running == 0) {
            break;
        }
        // Every started request reports exactly once, also when it is cancelled.
        finishedChanged.wait(lock, [&] { return !finished.empty(); });
        Finished done = std::move(finished.front());
        finished.pop_front();
        --running;
        lock.unlock();
        const int code = complete(transfers[done.index], std::move(done.response), done.failure);
        if (code != exitcode::ok) {
            exitCode = code;
        }
    }
    meter_.finish();
    return exitCode;
}

}  // namespace httpc
