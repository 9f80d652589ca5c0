#include "httpc/run/TransferRunner.hpp"

#include "httpc/output/ExitCodes.hpp"
#include "httpc/output/FdSink.hpp"
#include "httpc/output/Warning.hpp"
#include "httpc/output/WriteOut.hpp"
#include "httpc/request/RequestBuilder.hpp"

#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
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
    const auto folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        return;
    }
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0750) != 0 && errno != EEXIST) {
            throw TransferError(
                exitcode::writeError,
                "Failed to create the directory " + current.string() + ": " + std::strerror(errno));
        }
    }
}

double inSeconds(std::chrono::microseconds value) {
    return std::chrono::duration<double>(value).count();
}

// Bytes per second over a time, as libcurl reckons its average speeds.
std::int64_t bytesPerSecond(std::int64_t bytes, std::chrono::microseconds time) {
    const auto us = time.count();
    if (us < 1) {
        return bytes * 1000000;
    }
    return bytes < std::numeric_limits<std::int64_t>::max() / 1000000 ? bytes * 1000000 / us
                                                                      : bytes / (us / 1000000 + 1);
}

// The report's values for -w; returns the total time in seconds.
double fillFromReport(TransferResult& result,
                      const foundation::httpclient_core::TransactionReport& report) {
    using foundation::httpclient_core::HttpVersion;
    switch (report.getHttpVersion()) {
        case HttpVersion::Http1_0:
            // curl's name for it.
            result.httpVersion = "1";
            break;
        case HttpVersion::Http1_1:
            result.httpVersion = "1.1";
            break;
        case HttpVersion::Http2:
            result.httpVersion = "2";
            break;
        case HttpVersion::Http3:
            result.httpVersion = "3";
            break;
        default:
            result.httpVersion = "0";
            break;
    }
    const auto& timings = report.getTimings();
    result.timeNameLookup = inSeconds(timings.nameLookup);
    result.timeConnect = inSeconds(timings.connect);
    result.timeAppConnect = inSeconds(timings.tlsHandshake);
    result.timeStartTransfer = inSeconds(timings.firstByte);
    const auto& bytes = report.getByteCounts();
    result.sizeHeader = bytes.headReceived;
    result.sizeRequest = bytes.headSent;
    result.sizeUpload = bytes.bodySent;
    result.speedDownload = bytesPerSecond(bytes.bodyReceived, timings.total);
    result.speedUpload = bytesPerSecond(bytes.bodySent, timings.total);
    result.remoteIp = report.getRemoteAddress();
    result.remotePort = report.getRemotePort();
    return inSeconds(timings.total);
}

// The scheme of a URL in capitals, as curl names it; none for a URL without one.
std::optional<std::string> schemeOf(const std::string& url) {
    const auto end = url.find("://");
    if (end == std::string::npos || end == 0) {
        return std::nullopt;
    }
    std::string scheme = url.substr(0, end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return scheme;
}

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

// A Location value made absolute against the URL it came from, with libcurl's URL parser
// (the one that would follow it); the value itself when that fails.
std::string resolveReference(const std::string& base, const std::string& reference) {
    std::unique_ptr<CURLU, UrlHandleDeleter> url(curl_url());
    char* resolved = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
        return reference;
    }
    std::string text(resolved);
    curl_free(resolved);
    return text;
}

// -C: from the given byte, or from the size of the output file ("-"; 0 for standard output
// and for a file that does not exist).
std::int64_t resumeOffsetFor(const Options& options, const std::string& path) {
    if (options.resumeFrom) {
        return *options.resumeFrom;
    }
    struct stat status {};
    if (!options.resumeFromFileSize || path.empty() || ::stat(path.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(status.st_size);
}

// Whether the response carries the body from that byte on ("Content-Range: bytes N-...").
bool continuesAt(const HttpResponse& response, std::int64_t offset) {
    const auto range = response.getHeaders().getHeader("Content-Range");
    const std::string expected = "bytes " + std::to_string(offset) + "-";
    return response.getStatusCode() == 206 && range &&
           range->compare(0, expected.size(), expected) == 0;
}

}  // namespace

void TransferRunner::dumpHead(const std::string& head, std::optional<FailureReport>& failure) {
    const std::string& path = *options_.dumpHeader;
    // As curl: the first transfer's head replaces what the file held, later ones follow it.
    std::unique_ptr<FdSink> sink =
        path == "-" ? std::make_unique<FdSink>(STDOUT_FILENO, false, interrupts_.waiting())
                    : std::make_unique<FdSink>(path, headsDumped_, interrupts_.waiting());
    headsDumped_ = true;
    if ((!sink->write(head) || !sink->close()) && !failure) {
        failure = FailureReport{exitcode::writeError, "Failed to write the head to " +
                                                          (path == "-" ? "stdout" : path) + ": " +
                                                          std::strerror(sink->error())};
    }
}

struct TransferRunner::RetryState {
    /// Tries made so far of the URL.
    unsigned attempts = 1;
    std::chrono::steady_clock::time_point firstStarted = std::chrono::steady_clock::now();
};

struct TransferRunner::Transfer {
    const TransferSpec* spec = nullptr;
    std::optional<HttpRequest> request;
    std::unique_ptr<OutputTarget> output;
    std::optional<FailureReport> setupFailure;
    std::chrono::steady_clock::time_point started;
    /// The URL of the request, as the user sees it (-G's query, no credentials).
    std::string shownUrl;
    /// -C: the byte the body is asked from; 0 for the whole body.
    std::int64_t resumeOffset = 0;
};

TransferRunner::TransferRunner(const Options& options,
                               std::vector<foundation::httpclient_core::HttpClient*> clients,
                               ProgressMeter& meter, const InterruptWatcher& interrupts)
    : options_(options), clients_(std::move(clients)), meter_(meter), interrupts_(interrupts) {}

void TransferRunner::transferDone() {
    if (afterEach_ && !interrupts_.interrupted()) {
        afterEach_();
    }
}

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
        // A resumed body is only added to the file once the answer is known to continue it.
        transfer.resumeOffset = resumeOffsetFor(options_, path);
        const bool resumed = transfer.resumeOffset > 0;
        const bool spool = withHead || options_.failOnError || resumed ||
                           (path.empty() && (options_.parallel || headOnStdout));
        transfer.output = std::make_unique<OutputTarget>(path, spool, options_.removeOnError,
                                                         resumed, interrupts_.waiting());
        transfer.request.emplace(
            buildRequest(options_, spec.url, &transfer.shownUrl, interrupts_.waiting()));
        if (resumed) {
            // As libcurl: the resume point replaces a -r range.
            transfer.request->getHeaders().setHeader(
                "Range", "bytes=" + std::to_string(transfer.resumeOffset) + "-");
        }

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
    result.urlNumber = spec.urlIndex;
    result.effectiveUrl = transfer.shownUrl.empty() ? spec.url : transfer.shownUrl;
    result.method = methodFor(options_) == foundation::httpclient_core::HttpMethod::OTHER
                        ? options_.customMethod
                        : std::string(toString(methodFor(options_)));
    result.fileName = transfer.output ? transfer.output->path() : std::string();
    result.referer = options_.referer;
    const bool withHead = options_.includeHead || options_.headOnly;
    bool failedStatus = false;
    bool bodyIgnored = false;
    std::optional<double> reportedTotal;
    if (response) {
        result.httpCode = response->getStatusCode();
        if (response->hasTransactionReport()) {
            const auto& report = response->getTransactionReport();
            result.numRedirects = report.getRedirectCount();
            if (!report.getEffectiveURL().empty()) {
                result.effectiveUrl = report.getEffectiveURL().toAsciiString();
            }
            reportedTotal = fillFromReport(result, report);
        }
        result.contentType = response->getHeaders().getHeader("Content-Type");
        for (const auto& field : response->getHeaders()) {
            result.headers.emplace_back(field.first, field.second);
        }
        result.scheme = schemeOf(result.effectiveUrl);
        if (!options_.followRedirects && result.httpCode >= 300 && result.httpCode < 400) {
            if (const auto location = response->getHeaders().getHeader("Location")) {
                result.redirectUrl = resolveReference(result.effectiveUrl, *location);
            }
        }
        if (options_.dumpHeader && (!failure || failure->exitCode != exitcode::writeError)) {
            dumpHead(responseHead(*response), failure);
        }
        // As curl: "Range Not Satisfiable" to a resumed request means that the file is
        // complete; it is no failure (but for --fail).
        const bool complete = transfer.resumeOffset > 0 && result.httpCode == 416;
        if (!failure && options_.failOnError && result.httpCode >= 400) {
            failure = httpError(result.httpCode);
            failedStatus = true;
        }
        if (!failure && transfer.resumeOffset > 0) {
            bodyIgnored = complete;
            if (!complete && !continuesAt(*response, transfer.resumeOffset)) {
                // A server that sends the whole of what the file already holds is done too.
                const auto length = response->getHeaders().getHeader("Content-Length");
                if (length && *length == std::to_string(transfer.resumeOffset)) {
                    bodyIgnored = true;
                } else {
                    failure = FailureReport{
                        exitcode::rangeError,
                        "HTTP server doesn't seem to support byte ranges. Cannot resume."};
                }
            }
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
        if (failure && failedStatus && withHead) {
            // As curl: --fail keeps the body of an error status back, not the head asked for.
            try {
                transfer.output->commit(responseHead(*response), false);
            } catch (...) {
                // The status is the failure to report.
            }
        }
        if (failure) {
            transfer.output->discard();
        } else {
            try {
                transfer.output->commit(withHead ? responseHead(*response) : std::string(),
                                        !bodyIgnored);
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
    result.timeTotalSeconds = reportedTotal.value_or(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer.started).count());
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

void TransferRunner::reportError(const TransferResult& result) const {
    if (options_.silent && !options_.showError) {
        return;
    }
    const std::string url = foundation::httpclient_core::URL(result.url).toRedactedString();
    static_cast<void>(writeAll(STDERR_FILENO, "httpc: (" + std::to_string(result.exitCode) + ") " +
                                                  url + ": " + result.errorMessage + "\n"));
}

namespace {

using foundation::httpclient_core::AttemptOutcome;
using foundation::httpclient_core::RetryDecision;
using foundation::httpclient_core::RetryPolicy;
using foundation::httpclient_core::RetryReason;

// curl's --retry options as the client's retry policy, which owns the rules: curl's transient
// failures, 1 s doubling up to ten minutes (or --retry-delay, fixed), no jitter, every method,
// and Retry-After for as long as it asks within --retry-max-time.
RetryPolicy retryPolicyOf(const Options& options) {
    using std::chrono::milliseconds;
    const milliseconds initial = options.retryDelay.value_or(std::chrono::seconds(1));
    constexpr long mostAttempts = std::numeric_limits<unsigned>::max() - 1;
    return RetryPolicy()
        .setMaxAttempts(static_cast<unsigned>(std::clamp(options.retries, 0L, mostAttempts)) + 1)
        .setInitialDelay(initial)
        .setMultiplier(options.retryDelay ? 1.0 : 2.0)
        .setMaxDelay(std::max<milliseconds>(std::chrono::minutes(10), initial))
        .setJitter(0)
        .setMaxRetryAfter(milliseconds::max())
        .setBudget(options.retryMaxTime)
        .setRetryOnConnectionFailures(options.retryConnectionRefused)
        .setRetryOnAnyFailure(options.retryAllErrors)
        .setRepeatNonIdempotent(true);
}

// The try as curl's rules see it: a failure by its code (the exit code is libcurl's), a
// response by its status, one that --fail or --fail-with-body turns into a failure as both.
std::optional<AttemptOutcome> outcomeOf(const Options& options,
                                        const std::optional<HttpResponse>& response,
                                        const std::optional<FailureReport>& failure) {
    AttemptOutcome outcome;
    if (failure) {
        outcome.curlCode = failure->exitCode;
        return outcome;
    }
    if (!response) {
        return std::nullopt;
    }
    outcome.statusCode = response->getStatusCode();
    if ((options.failOnError || options.failWithBody) && outcome.statusCode >= 400) {
        outcome.curlCode = exitcode::httpReturnedError;
    }
    if (response->hasTransactionReport()) {
        outcome.retryAfter = response->getTransactionReport().getRetryAfter();
    }
    return outcome;
}

// curl's words for why it tries again.
const char* problemOf(RetryReason reason) {
    switch (reason) {
        case RetryReason::Timeout:
            return ": timeout";
        case RetryReason::ConnectionFailure:
            return ": connection refused";
        case RetryReason::TransientStatus:
            return ": HTTP error";
        default:
            return "(retrying all errors)";
    }
}

}  // namespace

std::optional<std::chrono::milliseconds> TransferRunner::retryDelayAfter(
    Transfer& transfer, const std::optional<HttpResponse>& response,
    const std::optional<FailureReport>& failure, RetryState& state) {
    const std::optional<AttemptOutcome> outcome = outcomeOf(options_, response, failure);
    if (!outcome || interrupts_.interrupted()) {
        return std::nullopt;
    }
    // curl counts the time spent in whole seconds.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - state.firstStarted);
    const RetryDecision decision =
        retryPolicyOf(options_).decide(*outcome, state.attempts, elapsed);
    if (!decision.repeats()) {
        if (decision.stop == RetryDecision::Stop::RetryAfterBeyondBudget && !options_.silent) {
            static_cast<void>(writeAll(
                STDERR_FILENO, warningLines("The Retry-After: time would make this command line "
                                            "exceed the maximum allowed time for retries.")));
        }
        return std::nullopt;
    }
    // The try's own failure is reported as curl reports it, before the retry.
    std::optional<FailureReport> shown = failure;
    if (!shown && response && options_.failOnError && response->getStatusCode() >= 400) {
        shown = httpError(response->getStatusCode());
    }
    if (shown && !interrupts_.interrupted()) {
        TransferResult result;
        result.url = transfer.spec->url;
        result.exitCode = shown->exitCode;
        result.errorMessage = shown->message;
        reportError(result);
    }
    if (!options_.silent) {
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(decision.wait).count();
        const unsigned left = retryPolicyOf(options_).maxAttempts() - state.attempts;
        static_cast<void>(writeAll(
            STDERR_FILENO, warningLines("Problem " + std::string(problemOf(decision.reason)) +
                                        ". Will retry in " + std::to_string(seconds) +
                                        " seconds. " + std::to_string(left) + " retries left.")));
    }
    ++state.attempts;
    if (transfer.output) {
        // A file holds what the try wrote, but for an error status under --fail, which curl
        // never writes.
        const bool failedStatus =
            !failure && response && options_.failOnError && response->getStatusCode() >= 400;
        const bool direct = !transfer.output->path().empty() && !failedStatus;
        const auto dropped = transfer.output->throwAway();
        if (direct && dropped > 0 && !options_.silent) {
            static_cast<void>(
                writeAll(STDERR_FILENO, "Throwing away " + std::to_string(dropped) + " bytes\n"));
        }
    }
    // A Retry-After of many digits is told as it is, and waited for as long as a clock counts.
    return std::min<std::chrono::milliseconds>(decision.wait, std::chrono::hours(24 * 365 * 100));
}

int TransferRunner::runSerial() {
    int exitCode = exitcode::ok;
    for (const auto& spec : options_.transfers) {
        RetryState retry;
        while (!interrupts_.interrupted()) {
            Transfer transfer;
            transfer.spec = &spec;
            prepare(transfer);
            if (transfer.setupFailure) {
                exitCode = complete(transfer, std::nullopt, transfer.setupFailure);
                transferDone();
                break;
            }
            std::optional<HttpResponse> response;
            std::optional<FailureReport> failure;
            try {
                response.emplace(clients_.front()->makeRequest(
                    std::move(*transfer.request), HttpResponse(transfer.output->bodyStream())));
            } catch (...) {
                failure = reportOf(std::current_exception());
            }
            transfer.request.reset();
            meter_.finish(!failure);
            if (const auto delay = retryDelayAfter(transfer, response, failure, retry)) {
                interrupts_.waitFor(*delay);
                continue;
            }
            exitCode = complete(transfer, std::move(response), failure);
            transferDone();
            break;
        }
        if (interrupts_.interrupted()) {
            break;
        }
    }
    return exitCode;
}

struct TransferRunner::Finished {
    std::size_t index;
    std::optional<HttpResponse> response;
    std::optional<FailureReport> failure;
};

struct TransferRunner::ParallelRun {
    ParallelRun(std::size_t transferCount, std::size_t clientCount)
        : reported(transferCount, false),
          transfers(transferCount),
          retries(transferCount),
          runningOn(clientCount, 0),
          clientOf(transferCount, 0) {}

    /// Queues a transfer's end; the caller holds mutex.
    void report(std::size_t index, std::optional<HttpResponse> response,
                std::optional<FailureReport> failure) {
        if (!reported[index]) {
            reported[index] = true;
            finished.push_back({index, std::move(response), std::move(failure)});
        }
    }

    // Shared with the completion handlers, under mutex.
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::deque<Finished> finished;
    // A request that fails to start might still have called its handler: count it once.
    std::vector<bool> reported;

    // The thread of run() alone.
    // Started and not yet taken from finished; changed under mutex, where finished is read.
    std::size_t running = 0;
    std::vector<Transfer> transfers;
    std::vector<RetryState> retries;
    // Transfers to try again, by when.
    std::multimap<std::chrono::steady_clock::time_point, std::size_t> due;
    std::size_t started = 0;
    // Transfers running on each client, and the client of each transfer.
    std::vector<std::size_t> runningOn;
    std::vector<std::size_t> clientOf;
};

void TransferRunner::startParallel(ParallelRun& run, std::size_t index) {
    Transfer& transfer = run.transfers[index];
    transfer = Transfer{};
    transfer.spec = &options_.transfers[index];
    const auto client = static_cast<std::size_t>(
        std::min_element(run.runningOn.begin(), run.runningOn.end()) - run.runningOn.begin());
    run.clientOf[index] = client;
    ++run.runningOn[client];
    prepare(transfer);
    if (transfer.setupFailure) {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.reported[index] = false;
        run.report(index, std::nullopt, transfer.setupFailure);
        ++run.running;
        return;
    }
    foundation::httpclient_core::CompletionHandler handler(
        [&run, index](HttpRequest, HttpResponse response, const std::exception_ptr& failure) {
            // Read here, on the thread that got it: the exception object stays with the
            // client's threads.
            auto failureReport =
                failure ? std::optional<FailureReport>(reportOf(failure)) : std::nullopt;
            std::lock_guard<std::mutex> lock(run.mutex);
            run.report(index, std::move(response), std::move(failureReport));
            // Notified under the lock: once the last report is taken, run() returns and
            // the condition variable is gone.
            run.finishedChanged.notify_one();
        });
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.reported[index] = false;
        ++run.running;
    }
    try {
        clients_[client]->makeAsyncRequest(std::move(*transfer.request),
                                           HttpResponse(transfer.output->bodyStream()),
                                           std::move(handler));
    } catch (...) {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.report(index, std::nullopt, reportOf(std::current_exception()));
    }
    transfer.request.reset();
}

void TransferRunner::startWhatIsDue(ParallelRun& run) {
    if (interrupts_.interrupted()) {
        run.due.clear();
    }
    // Tries again first, then new transfers, within the same limit.
    while (!run.due.empty() && run.due.begin()->first <= std::chrono::steady_clock::now() &&
           run.running < options_.parallelMax) {
        const std::size_t index = run.due.begin()->second;
        run.due.erase(run.due.begin());
        startParallel(run, index);
    }
    while (run.started < run.transfers.size() && run.running < options_.parallelMax &&
           !interrupts_.interrupted()) {
        RetryState& retry = run.retries[run.started];
        retry = RetryState();
        startParallel(run, run.started++);
    }
}

bool TransferRunner::awaitFinished(ParallelRun& run, std::optional<Finished>& done) {
    std::unique_lock<std::mutex> lock(run.mutex);
    if (run.running == 0) {
        if (run.due.empty()) {
            return false;
        }
        // Only waits for a next try are left: a signal ends them.
        lock.unlock();
        interrupts_.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            run.due.begin()->first - std::chrono::steady_clock::now()));
        return true;
    }
    // Every started request reports exactly once, also when it is cancelled.
    const auto anyFinished = [&run] { return !run.finished.empty(); };
    if (run.due.empty()) {
        run.finishedChanged.wait(lock, anyFinished);
    } else if (!run.finishedChanged.wait_until(lock, run.due.begin()->first, anyFinished)) {
        return true;
    }
    done.emplace(std::move(run.finished.front()));
    run.finished.pop_front();
    --run.running;
    return true;
}

int TransferRunner::settle(ParallelRun& run, Finished done) {
    --run.runningOn[run.clientOf[done.index]];
    Transfer& transfer = run.transfers[done.index];
    if (const auto delay =
            retryDelayAfter(transfer, done.response, done.failure, run.retries[done.index])) {
        done.response.reset();
        transfer.output.reset();
        run.due.emplace(std::chrono::steady_clock::now() + *delay, done.index);
        return exitcode::ok;
    }
    const int code = complete(transfer, std::move(done.response), done.failure);
    transferDone();
    return code;
}

int TransferRunner::runParallel() {
    ParallelRun run(options_.transfers.size(), clients_.size());
    int exitCode = exitcode::ok;
    for (;;) {
        startWhatIsDue(run);
        std::optional<Finished> done;
        if (!awaitFinished(run, done)) {
            break;
        }
        if (!done) {
            continue;
        }
        const int code = settle(run, std::move(*done));
        if (code != exitcode::ok) {
            exitCode = code;
        }
    }
    meter_.finish(exitCode == exitcode::ok);
    return exitCode;
}

}  // namespace httpc
