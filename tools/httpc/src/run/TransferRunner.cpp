#include "httpc/run/TransferRunner.hpp"

#include "httpc/output/ExitCodes.hpp"
#include "httpc/output/FdSink.hpp"
#include "httpc/output/Warning.hpp"
#include "httpc/output/WriteOut.hpp"
#include "httpc/request/InputFile.hpp"
#include "httpc/request/RequestBuilder.hpp"

#include <fl/filesystem/FileError.hpp>
#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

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
    return {exitcode::HTTP_RETURNED_ERROR,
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
                exitcode::WRITE_ERROR,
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
    result.localIp = report.getLocalAddress();
    result.localPort = report.getLocalPort();
    result.numConnects = report.getNewConnections();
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

// -J: the filename parameter of the last head's Content-Disposition, as curl reads it (quoted
// or up to ';'), reduced to what follows its last '/' or '\\'; none without one.
std::optional<std::string> dispositionFileName(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        if (!foundation::httpclient_core::HttpHeaders::namesEqual(name, "Content-Disposition")) {
            continue;
        }
        std::size_t at = 0;
        while (at < value.size()) {
            while (at < value.size() && std::isalpha(static_cast<unsigned char>(value[at])) == 0) {
                ++at;
            }
            if (value.compare(at, 9, "filename=") != 0) {
                at = value.find(';', at);
                if (at == std::string::npos) {
                    break;
                }
                continue;
            }
            std::string file = value.substr(at + 9);
            char stop = ';';
            if (!file.empty() && (file.front() == '"' || file.front() == '\'')) {
                stop = file.front();
                file.erase(0, 1);
            }
            file = file.substr(0, file.find(stop));
            for (const char separator : {'/', '\\'}) {
                const auto last = file.rfind(separator);
                if (last != std::string::npos) {
                    file.erase(0, last + 1);
                }
            }
            if (file.empty() || file == "." || file == "..") {
                return std::nullopt;
            }
            return file;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether a Content-Range value names no first byte ("bytes */87"): libcurl then takes the
// resume as refused, so that a 416 is an error again.
bool namesNoFirstByte(std::string_view value) {
    const auto first = value.find_first_of("0123456789*");
    return first == std::string_view::npos || value[first] == '*';
}

// The value of a head's first field of that name (lower case, with its colon), blanks around
// it dropped; none when the head has none.
std::optional<std::string_view> fieldOf(std::string_view head, std::string_view name) {
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = std::min(head.find('\n', at), head.size());
        std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (line.size() < name.size() ||
            ::strncasecmp(line.data(), name.data(), name.size()) != 0) {
            continue;
        }
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
            line.remove_suffix(1);
        }
        return line;
    }
    return std::nullopt;
}

// As namesNoFirstByte(), for the Content-Range of a head as received.
bool refusesResume(std::string_view head) {
    const auto range = fieldOf(head, "content-range:");
    return range && namesNoFirstByte(*range);
}

// Whether a final head answers a resume from offset with anything but the body from there on
// (a 206 "bytes offset-..."), or all of it being what the file holds already.
bool cannotResume(std::string_view head, int status, std::int64_t offset) {
    if (status < 200 || status >= 300) {
        return false;
    }
    const auto range = fieldOf(head, "content-range:");
    const std::string expected = "bytes " + std::to_string(offset) + "-";
    if (status == 206 && range && range->substr(0, expected.size()) == expected) {
        return false;
    }
    const auto length = fieldOf(head, "content-length:");
    return !(length && *length == std::to_string(offset));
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
        failure = FailureReport{exitcode::WRITE_ERROR, "Failed to write the head to " +
                                                           (path == "-" ? "stdout" : path) + ": " +
                                                           std::strerror(sink->error())};
    }
}

struct TransferRunner::RetryState {
    /// Tries made so far of the URL.
    unsigned attempts = 1;
    std::chrono::steady_clock::time_point firstStarted = std::chrono::steady_clock::now();
};

// Every response head of one try and its trailers, as they arrived, written where curl writes
// them (-D, -i) once the try is over. Filled on the thread that runs the transfer, read on
// run()'s thread after the transfer has ended.
struct ReceivedHeads {
    std::string heads;
    std::string trailers;
    /// --fail: the error status the transfer was stopped at, once its head had arrived.
    int stoppedAt = 0;
    /// -C: the transfer was stopped at a head that does not continue the file.
    bool resumeRefused = false;
    /// What the transfer did, also when it failed.
    std::optional<foundation::httpclient_core::TransactionReport> report;
};

struct TransferRunner::Transfer {
    const TransferSpec* spec = nullptr;
    std::shared_ptr<ReceivedHeads> received;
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
    if (options_.etagCompare) {
        // As curl: read once, before --etag-save (which may name the same file) empties it;
        // the lines joined without their line ends. A file that cannot be read is an empty tag,
        // unless nothing is saved to it either.
        std::string tag;
        try {
            tag = readInputFile(*options_.etagCompare, MAX_TEXT_FILE_SIZE, interrupts_.waiting());
        } catch (const fl::filesystem::FileError&) {
            if (!options_.etagSave) {
                if (!options_.silent || options_.showError) {
                    static_cast<void>(writeAll(
                        STDERR_FILENO, "httpc: Failed to open " + *options_.etagCompare + "\n"));
                }
                return exitcode::READ_ERROR;
            }
        }
        tag.erase(
            std::remove_if(tag.begin(), tag.end(), [](char c) { return c == '\r' || c == '\n'; }),
            tag.end());
        ifNoneMatch_ = tag.empty() ? std::string("\"\"") : tag;
    }
    if (options_.etagSave && *options_.etagSave != "-") {
        // As curl: the file is made anew for the run, even if no ETag comes.
        FdSink file(*options_.etagSave, false, interrupts_.waiting());
        if (!file.open() || !file.close()) {
            if (!options_.silent) {
                static_cast<void>(
                    writeAll(STDERR_FILENO, "Warning: Failed creating file for saving etags: \"" +
                                                *options_.etagSave + "\". Skip this transfer\n"));
            }
            return exitcode::OK;
        }
    }
    return options_.parallel ? runParallel() : runSerial();
}

void TransferRunner::saveEtags(const std::string& heads) {
    std::string tags;
    for (std::size_t at = 0; at < heads.size();) {
        const std::size_t end = heads.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string_view line(heads.data() + at, end - at);
        at = end + 1;
        if (line.size() < 5 || ::strncasecmp(line.data(), "etag:", 5) != 0) {
            continue;
        }
        std::string_view value = line.substr(5);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())) != 0) {
            value.remove_suffix(1);
        }
        if (!value.empty()) {
            tags.append(value).push_back('\n');
        }
    }
    if (tags.empty()) {
        return;
    }
    if (*options_.etagSave == "-") {
        static_cast<void>(writeAll(STDOUT_FILENO, tags));
        return;
    }
    FdSink file(*options_.etagSave, true, interrupts_.waiting());
    static_cast<void>(file.write(tags) && file.close());
}

void TransferRunner::prepare(Transfer& transfer) {
    transfer.started = std::chrono::steady_clock::now();
    try {
        if (options_.malformedResolve) {
            constexpr int malformedOption = 49;
            throw TransferError(malformedOption, "Couldn't parse CURLOPT_RESOLVE entry '" +
                                                     *options_.malformedResolve + "'");
        }
        const TransferSpec& spec = *transfer.spec;
        transfer.shownUrl = requestUrl(spec.upload, spec.url);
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
        // -C with -T resumes the upload instead (RequestBuilder).
        transfer.resumeOffset = spec.upload ? 0 : resumeOffsetFor(options_, path);
        const bool resumed = transfer.resumeOffset > 0;
        // -J: the file's name is known once the head has come.
        const bool nameFromHead =
            options_.remoteHeaderName && spec.output.kind == OutputSpec::Kind::RemoteName;
        const bool spool = withHead || options_.failOnError || resumed || nameFromHead ||
                           (path.empty() && (options_.parallel || headOnStdout));
        transfer.output = std::make_unique<OutputTarget>(path, spool, options_.removeOnError,
                                                         resumed, interrupts_.waiting());
        if (!options_.clobber) {
            transfer.output->keepExistingFiles();
        }
        transfer.request.emplace(buildRequest(options_, spec.url, spec.upload, &transfer.shownUrl,
                                              interrupts_.waiting()));
        if (requestConfiguration_) {
            transfer.request->setClientConfiguration(*requestConfiguration_);
        }
        if (ifNoneMatch_) {
            transfer.request->getHeaders().addHeader("If-None-Match", *ifNoneMatch_);
        }
        if (resumed) {
            // As libcurl: the resume point replaces a -r range.
            transfer.request->getHeaders().setHeader(
                "Range", "bytes=" + std::to_string(transfer.resumeOffset) + "-");
        }

        // As curl's --fail: the transfer ends at the head of an error status, without waiting
        // for a body that may never end; a challenge that the credentials may still answer is
        // no error yet. With --retry the whole response decides (Retry-After).
        const bool stopAtError = options_.failOnError && options_.retries == 0;
        auto received = std::make_shared<ReceivedHeads>();
        transfer.received = received;
        transfer.request->setTransactionReportCallback(
            [received](const foundation::httpclient_core::TransactionReport& report) {
                received->report = report;
            });
        if (withHead || options_.dumpHeader || stopAtError || options_.etagSave ||
            transfer.resumeOffset > 0) {
            const std::string& target = transfer.request->getURL().toAsciiString();
            const auto schemeEnd = target.find("://");
            const bool serverCredentials =
                schemeEnd != std::string::npos &&
                foundation::httpclient_core::URL::findUserInfo(target, schemeEnd + 3).has_value();
            const bool proxyCredentials =
                options_.proxyUser.has_value() ||
                (options_.proxy && options_.proxy->find('@') != std::string::npos);
            // As curl: a resume answered 416 finds the file complete, no error even with --fail.
            const std::int64_t resumeOffset = transfer.resumeOffset;
            const bool resuming = resumeOffset > 0;
            transfer.request->setResponseHeadCallback(
                [received, stopAtError, serverCredentials, proxyCredentials, resuming,
                 resumeOffset](const foundation::httpclient_core::ReceivedHead& head) {
                    using foundation::httpclient_core::HeadAction;
                    using Kind = foundation::httpclient_core::ReceivedHead::Kind;
                    (head.kind == Kind::Trailers ? received->trailers : received->heads)
                        .append(head.bytes);
                    const int status = head.statusCode;
                    const bool challenge =
                        (status == 401 && serverCredentials) ||
                        (status == 407 && proxyCredentials) ||
                        (status == 416 && resuming && !refusesResume(head.bytes));
                    if (stopAtError && head.kind == Kind::Head && status >= 400 && !challenge) {
                        received->stoppedAt = status;
                        return HeadAction::Stop;
                    }
                    // As libcurl: a body that would not continue the file is not waited for.
                    if (resuming && head.kind == Kind::Head &&
                        cannotResume(head.bytes, status, resumeOffset)) {
                        received->resumeRefused = true;
                        return HeadAction::Stop;
                    }
                    return HeadAction::Continue;
                });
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

TransferResult TransferRunner::resultOf(const Transfer& transfer) const {
    const TransferSpec& spec = *transfer.spec;
    TransferResult result;
    result.url = spec.url;
    result.urlNumber = spec.urlIndex;
    result.effectiveUrl = transfer.shownUrl.empty() ? spec.url : transfer.shownUrl;
    const auto method = methodFor(options_, spec.upload);
    result.method = method == foundation::httpclient_core::HttpMethod::OTHER
                        ? options_.customMethod
                        : std::string(toString(method));
    result.fileName = transfer.output ? transfer.output->path() : std::string();
    result.referer = options_.referer;
    return result;
}

void TransferRunner::judgeStop(const Transfer& transfer, TransferResult& result,
                               Verdict& verdict) const {
    std::optional<FailureReport>& failure = verdict.failure;
    if (!failure || failure->exitCode != exitcode::ABORTED_BY_CALLBACK || !transfer.received) {
        return;
    }
    if (transfer.received->stoppedAt != 0) {
        result.httpCode = transfer.received->stoppedAt;
        failure = httpError(result.httpCode);
        verdict.failedStatus = true;
    } else if (transfer.received->resumeRefused) {
        failure = FailureReport{exitcode::RANGE_ERROR,
                                "HTTP server doesn't seem to support byte ranges. Cannot resume."};
    }
}

std::optional<double> TransferRunner::readReport(
    const foundation::httpclient_core::TransactionReport& report, bool answered,
    TransferResult& result) const {
    result.numRedirects = report.getRedirectCount();
    if (!report.getEffectiveURL().empty()) {
        result.effectiveUrl = report.getEffectiveURL().toAsciiString();
    }
    const std::optional<double> reportedTotal = fillFromReport(result, report);
    if (!report.getEffectiveMethod().empty()) {
        result.method = report.getEffectiveMethod();
    }
    if (!report.getRedirectURL().empty()) {
        result.redirectUrl = report.getRedirectURL();
    }
    result.httpConnect = report.getProxyConnectStatusCode();
    if (!answered && result.httpCode == 0) {
        result.httpCode = report.getLastStatusCode();
    }
    // As curl: the scheme is the connection's, none when no connection was made.
    if (answered || !report.getRemoteAddress().empty()) {
        result.scheme = schemeOf(result.effectiveUrl);
    }
    return reportedTotal;
}

void TransferRunner::judgeResponse(const Transfer& transfer, const HttpResponse& response,
                                   TransferResult& result, Verdict& verdict) const {
    std::optional<FailureReport>& failure = verdict.failure;
    result.httpCode = response.getStatusCode();
    result.contentType = response.getHeaders().getHeader("Content-Type");
    for (const auto& field : response.getHeaders()) {
        result.headers.emplace_back(field.first, field.second);
    }
    result.scheme = schemeOf(result.effectiveUrl);
    if (!result.redirectUrl && !options_.followRedirects && result.httpCode >= 300 &&
        result.httpCode < 400) {
        if (const auto location = response.getHeaders().getHeader("Location")) {
            result.redirectUrl = resolveReference(result.effectiveUrl, *location);
        }
    }

    // As curl: "Range Not Satisfiable" to a resumed request means that the file is
    // complete; it is no failure (but for --fail).
    const bool complete = transfer.resumeOffset > 0 && result.httpCode == 416;
    const auto contentRange = response.getHeaders().getHeader("Content-Range");
    const bool refused = complete && contentRange && namesNoFirstByte(*contentRange);
    if (!failure && options_.failOnError && result.httpCode >= 400 && (!complete || refused)) {
        failure = httpError(result.httpCode);
        verdict.failedStatus = true;
    }
    if (!failure && transfer.resumeOffset > 0) {
        verdict.bodyIgnored = complete;
        if (!complete && !continuesAt(response, transfer.resumeOffset)) {
            // A server that sends the whole of what the file already holds is done too.
            const auto length = response.getHeaders().getHeader("Content-Length");
            if (length && *length == std::to_string(transfer.resumeOffset)) {
                verdict.bodyIgnored = true;
            } else {
                failure = FailureReport{
                    exitcode::RANGE_ERROR,
                    "HTTP server doesn't seem to support byte ranges. Cannot resume."};
            }
        }
    }
}

void TransferRunner::writeOutput(Transfer& transfer, TransferResult& result, Verdict& verdict,
                                 const foundation::httpclient_core::TransactionReport* report) {
    std::optional<FailureReport>& failure = verdict.failure;
    const bool withHead = options_.includeHead || options_.headOnly;
    const std::string noText;
    const std::string& heads = transfer.received ? transfer.received->heads : noText;
    const std::string& trailers = transfer.received ? transfer.received->trailers : noText;
    if (options_.etagSave && transfer.received) {
        saveEtags(heads);
    }
    // -D - with -i onto standard output: curl writes each header line to both in turn.
    const bool headTwiceInline = withHead && options_.dumpHeader && *options_.dumpHeader == "-" &&
                                 transfer.output && transfer.output->path().empty();
    std::string doubled;
    if (headTwiceInline) {
        for (std::size_t at = 0; at < heads.size();) {
            const std::size_t end = std::min(heads.find('\n', at), heads.size() - 1) + 1;
            doubled.append(heads, at, end - at).append(heads, at, end - at);
            at = end;
        }
    }
    const std::string& shownHeads = headTwiceInline ? doubled : heads;
    if (options_.dumpHeader && transfer.received && !headTwiceInline &&
        (!failure || failure->exitCode != exitcode::WRITE_ERROR)) {
        dumpHead(heads + trailers, failure);
    }
    if (transfer.output) {
        result.sizeDownload = transfer.output->bodyBytes();
        // The client only knows that the body could not be written; the output knows why.
        if (failure && failure->exitCode == exitcode::WRITE_ERROR) {
            if (auto message = transfer.output->failure()) {
                failure->message = std::move(*message);
            }
        }
        if (failure && transfer.output->spooled() && !interrupts_.interrupted() &&
            failure->exitCode != exitcode::WRITE_ERROR &&
            !(options_.removeOnError && !transfer.output->path().empty())) {
            // As curl, which writes as things arrive: a failed transfer leaves the heads and
            // the body that came; --fail keeps the body of an error status back, and a resume
            // the server cannot serve gets no body either, but neither keeps the heads back.
            const bool keepBody =
                !verdict.failedStatus && failure->exitCode != exitcode::RANGE_ERROR;
            // A file is made only for something to put in it, as curl opens it at its first
            // byte.
            const bool anything =
                (withHead && !shownHeads.empty()) || (keepBody && transfer.output->bodyBytes() > 0);
            try {
                if (anything) {
                    transfer.output->commit(withHead ? shownHeads : noText, keepBody,
                                            withHead && keepBody ? trailers : noText);
                }
            } catch (...) {
                // The transfer's own failure is the one to report.
            }
        }
        if (!failure && options_.remoteHeaderName &&
            transfer.spec->output.kind == OutputSpec::Kind::RemoteName) {
            if (auto name = dispositionFileName(result.headers)) {
                const std::string path =
                    options_.outputDir ? *options_.outputDir + "/" + *name : *name;
                struct stat status {};
                if (::lstat(path.c_str(), &status) == 0) {
                    // As curl: a name the server chose never replaces a file.
                    failure = FailureReport{exitcode::WRITE_ERROR,
                                            "Refusing to overwrite " + path + ": File exists"};
                } else {
                    transfer.output->setPath(path);
                    result.fileName = path;
                }
            }
        }
        // As curl: a file is not made (nor emptied) for a response without a body because a
        // condition failed (-z, or --etag-compare answered 304).
        const bool unmet =
            transfer.output->bodyBytes() == 0 && !withHead &&
            (result.httpCode == 304 || (report != nullptr && report->isConditionUnmet()));
        if (failure || unmet) {
            transfer.output->discard();
        } else {
            try {
                transfer.output->commit(withHead ? shownHeads : noText, !verdict.bodyIgnored,
                                        withHead ? trailers : noText);
            } catch (...) {
                transfer.output->discard();
                failure = reportOf(std::current_exception());
            }
        }
        // The file the body went to, which --no-clobber picks when it opens one.
        result.fileName = transfer.output->path();
    }
}

int TransferRunner::complete(Transfer& transfer, std::optional<HttpResponse> response,
                             std::optional<FailureReport> failure) {
    TransferResult result = resultOf(transfer);
    Verdict verdict{std::move(failure)};
    judgeStop(transfer, result, verdict);
    // The report of a transfer that failed comes through the request's callback alone.
    const foundation::httpclient_core::TransactionReport* report =
        response && response->hasTransactionReport()     ? &response->getTransactionReport()
        : transfer.received && transfer.received->report ? &*transfer.received->report
                                                         : nullptr;
    std::optional<double> reportedTotal;
    if (report != nullptr) {
        reportedTotal = readReport(*report, response.has_value(), result);
    }
    if (response) {
        judgeResponse(transfer, *response, result, verdict);
    }
    writeOutput(transfer, result, verdict, report);
    if (!verdict.failure && options_.failWithBody && result.httpCode >= 400) {
        verdict.failure = httpError(result.httpCode);
    }
    // The response's body stream writes into the output's files: let go of both together.
    response.reset();
    transfer.output.reset();
    result.timeTotalSeconds = reportedTotal.value_or(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer.started).count());
    if (verdict.failure) {
        result.exitCode = verdict.failure->exitCode;
        result.errorMessage = verdict.failure->message;
    }

    const bool interrupted = interrupts_.interrupted() && verdict.failure.has_value();
    if (options_.writeOut && !interrupted) {
        const auto text = expandWriteOut(*options_.writeOut, result);
        static_cast<void>(writeAll(STDOUT_FILENO, text.out));
        static_cast<void>(writeAll(STDERR_FILENO, text.err));
    }
    if (verdict.failure && !interrupted) {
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
        outcome.curlCode = exitcode::HTTP_RETURNED_ERROR;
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
    if (transfer.received && options_.dumpHeader) {
        // As curl, which writes the heads as they come: each try's stay in -D's file.
        std::optional<FailureReport> ignored;
        dumpHead(transfer.received->heads + transfer.received->trailers, ignored);
    }
    if (transfer.output && transfer.output->path().empty() && transfer.output->spooled()) {
        // What went to standard output cannot be taken back: curl's output of the try stays
        // (under --fail without the body of an error status).
        const bool withHead = options_.includeHead || options_.headOnly;
        const bool failedStatus =
            options_.failOnError && response && response->getStatusCode() >= 400;
        try {
            transfer.output->commit(
                withHead && transfer.received ? transfer.received->heads : std::string(),
                !failedStatus,
                withHead && transfer.received ? transfer.received->trailers : std::string());
        } catch (...) {
            // The next try will meet the same standard output.
        }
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
    int exitCode = exitcode::OK;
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
        if (interrupts_.interrupted() || (options_.failEarly && exitCode != exitcode::OK)) {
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
    // Whether a transfer has failed (--fail-early starts none after it).
    bool failed = false;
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
           !interrupts_.interrupted() && !(options_.failEarly && run.failed)) {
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
        return exitcode::OK;
    }
    const int code = complete(transfer, std::move(done.response), done.failure);
    transferDone();
    return code;
}

int TransferRunner::runParallel() {
    ParallelRun run(options_.transfers.size(), clients_.size());
    int exitCode = exitcode::OK;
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
        if (code != exitcode::OK) {
            exitCode = code;
            run.failed = true;
        }
    }
    meter_.finish(exitCode == exitcode::OK);
    return exitCode;
}

}  // namespace httpc
