#include "curl/transfer/ResponseCapture.hpp"

#include "curl/common/RunningLibcurl.hpp"

#include "curl/transfer/CookieEngine.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/HstsEngine.hpp"
#include "curl/transfer/RequestAttempts.hpp"
#include "curl/transfer/RequestSetup.hpp"

#include <foundation/httpclient_core/HttpResponse.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace foundation::httpclient_core::curl {

namespace {

// The line without its line end. A server may end lines with a bare LF, so the final LF and
// then a CR before it are removed only where they are present.
std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// "HTTP/2 200 " and "HTTP/3 200 ", as libcurl reports the status of those protocols.
bool isLaterVersionStatusLine(std::string_view line) {
    return (startsWith(line, "HTTP/2 ") || startsWith(line, "HTTP/3 ")) && line.size() >= 10;
}

// Parses the code the way std::stoi does; false when no digit can be read.
bool parseCode(std::string_view text, int& code) {
    // Three digits, as nearly every status line has them, need no conversion through a copy.
    if (text.size() == 3 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
        return true;
    }
    try {
        code = std::stoi(std::string(text));
        return true;
    } catch (...) {
        return false;
    }
}

// The queries below answer 0 or "" where libcurl has no value: a report never fails.
long queryLong(CURL* curl, CURLINFO info) {
    long value = 0;
    return curl_easy_getinfo(curl, info, &value) == CURLE_OK ? value : 0;
}

curl_off_t queryOffset(CURL* curl, CURLINFO info) {
    curl_off_t value = 0;
    return curl_easy_getinfo(curl, info, &value) == CURLE_OK ? value : 0;
}

std::chrono::microseconds queryMicroseconds(CURL* curl, CURLINFO info) {
    // The *_TIME_T queries count microseconds.
    return std::chrono::microseconds(queryOffset(curl, info));
}

std::string queryText(CURL* curl, CURLINFO info) {
    const char* text = nullptr;
    if (curl_easy_getinfo(curl, info, &text) != CURLE_OK || text == nullptr) {
        return std::string();
    }
    return text;
}

HttpVersion toHttpVersion(long version) {
    switch (version) {
        case CURL_HTTP_VERSION_1_0:
            return HttpVersion::Http1_0;
        case CURL_HTTP_VERSION_1_1:
            return HttpVersion::Http1_1;
        case CURL_HTTP_VERSION_2_0:
            return HttpVersion::Http2;
        case CURL_HTTP_VERSION_3:
            return HttpVersion::Http3;
        default:
            return HttpVersion::Unknown;
    }
}

// The record that the callbacks of the transfer tell what they see; null for a request with
// neither a retry policy nor an observer, and for a head not on a handle.
RequestAttempts* attemptsOf(const ResponseHead& state) noexcept {
    return state.handle != nullptr ? state.handle->attempts() : nullptr;
}

// A redirect that libcurl follows sends the next request with the handle's options as they are
// when the response has ended; this is the last moment to change them.
void onStatus(ResponseHead& state, int code, HttpVersion version) {
    if (code >= 301 && code <= 303 && state.continueAsGetRequest != nullptr &&
        (state.continueAsGetOn & (1U << (code - 301))) != 0) {
        continueAsPlainGet(*state.handle, *state.continueAsGetRequest);
        state.continueAsGetRequest = nullptr;
    }
    if (RequestAttempts* attempts = attemptsOf(state)) {
        attempts->onStatusLine(*state.handle, code, version);
    }
}

// A Content-Length line's value as a plain number; 0 for any other line or value.
std::size_t contentLengthOf(std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (line.size() <= name.size() || (line[0] != 'C' && line[0] != 'c') ||
        !HttpHeaders::namesEqual(line.substr(0, name.size() - 1), HttpHeaders::CONTENT_LENGTH) ||
        line[name.size() - 1] != ':') {
        return 0;
    }
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    std::size_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9' || length > (std::size_t(-1) - 9) / 10) {
            return 0;
        }
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    return length;
}

// A Strict-Transport-Security line goes to the handle's HSTS engine, for the client's cache.
void noteStrictTransportSecurity(CurlEasyHandle& handle, std::string_view line) {
    constexpr std::string_view name = "strict-transport-security:";
    if (line.size() > name.size() &&
        HttpHeaders::namesEqual(line.substr(0, name.size() - 1), name.substr(0, name.size() - 1)) &&
        line[name.size() - 1] == ':') {
        HstsEngine::noteHeader(handle, line.substr(name.size()));
    }
}

// Hands the head (or trailers) gathered so far to the request's head callback and starts the
// next one empty. False when the callback asks to stop the transfer.
bool handOver(ResponseHead& state, ReceivedHead::Kind kind) {
    ReceivedHead head;
    head.kind = kind;
    head.statusCode = kind == ReceivedHead::Kind::Head ? state.rawStatus : 0;
    head.bytes = state.raw;
    const HeadAction action = state.headObserver->getResponseHeadCallback()(head);
    state.raw.clear();
    state.rawStatus = 0;
    if (action == HeadAction::Stop) {
        state.stoppedByObserver = true;
        return false;
    }
    return true;
}

// With a head callback: a status line starts a head, the blank line ends it; lines after a
// complete head are trailers (libcurl 7.88 passes no blank line after them: they are handed
// over when the transfer ends). A head cut off by a new status line is dropped unseen.
bool observeLine(ResponseHead& state, std::string_view raw, bool statusLine, int code, bool blank) {
    if (statusLine) {
        state.raw.assign(raw.data(), raw.size());
        state.rawStatus = code;
        state.observedTrailers = false;
        return true;
    }
    if (state.raw.empty() && state.complete) {
        if (blank) {
            return true;  // the end of trailers that were none
        }
        state.observedTrailers = true;
    }
    state.raw.append(raw.data(), raw.size());
    if (blank) {
        return handOver(state, state.observedTrailers ? ReceivedHead::Kind::Trailers
                                                      : ReceivedHead::Kind::Head);
    }
    return true;
}

}  // namespace

extern "C" size_t onHeader(char* data, size_t size, size_t count, void* head) {
    try {
        const size_t n = size * count;
        auto& state = *static_cast<ResponseHead*>(head);
        auto& target = *state.response;
        const std::string_view line = withoutLineEnd(std::string_view(data, n));
        const size_t length = line.size();
        int code = 0;
        // Header lines far outnumber status lines: one comparison sets them apart.
        const bool mayBeStatusLine = length > 6 && line.front() == 'H';
        if (mayBeStatusLine && startsWith(line, "HTTP/1.")) {
            // A reason with a bare CR or a NUL is refused like any other malformed status
            // line: it would reach consumers and logs as a line break or a cut-off text.
            if (length < 13 || !parseCode(line.substr(9, 3), code) ||
                !HttpHeaders::isValidValue(line.substr(13))) {
                return 0;
            }
            target.setResponseCodeAndReason(static_cast<HttpResponseCode>(code),
                                            std::string(line.substr(13)));
            target.setHeaders(HttpHeaders());
            state.lines.clear();
            state.announcedLength = 0;
            state.complete = false;
            onStatus(state, code, line[7] == '0' ? HttpVersion::Http1_0 : HttpVersion::Http1_1);
            if (state.headObserver != nullptr) {
                observeLine(state, std::string_view(data, n), true, code, false);
            }
            return n;
        }
        if (mayBeStatusLine && isLaterVersionStatusLine(line)) {
            if (!parseCode(line.substr(7, 3), code)) {
                return 0;
            }
            target.setResponseCodeAndReason(static_cast<HttpResponseCode>(code), std::string());
            target.setHeaders(HttpHeaders());
            state.lines.clear();
            state.announcedLength = 0;
            state.complete = false;
            onStatus(state, code, line[5] == '2' ? HttpVersion::Http2 : HttpVersion::Http3);
            if (state.headObserver != nullptr) {
                observeLine(state, std::string_view(data, n), true, code, false);
            }
            return n;
        }
        if (state.headObserver != nullptr &&
            !observeLine(state, std::string_view(data, n), false, 0, line.empty())) {
            return 0;
        }
        if (line.empty()) {
            state.complete = true;
            if (RequestAttempts* attempts = attemptsOf(state)) {
                attempts->onHeadEnd(*state.handle);
            }
            // An in-memory body allocates once for the announced size rather than in steps.
            target.expectBodySize(state.announcedLength);
            return n;
        }
        if (const std::size_t announced = contentLengthOf(line); announced != 0) {
            state.announcedLength = announced;
        } else if ((line.front() == 'S' || line.front() == 's') && state.handle != nullptr &&
                   state.handle->hstsEngine() != nullptr) {
            noteStrictTransportSecurity(*state.handle, line);
        }
        state.cookiesReceived = state.cookiesReceived || isSetCookieLine(line);
        if (state.lines.empty() && state.lines.capacity() < 512) {
            // Room for a typical head at once, rather than growing through five sizes.
            state.lines.reserve(512);
        }
        state.lines.append(line).push_back('\n');
        return n;
    } catch (...) {
        return 0;
    }
}

std::exception_ptr observedOutcome(CurlEasyHandle& handle, std::exception_ptr outcome) noexcept {
    ResponseHead& state = handle.responseHead();
    if (state.reportObserver != nullptr) {
        try {
            state.reportObserver->getTransactionReportCallback()(makeTransactionReport(handle));
        } catch (...) {
            if (!outcome) {
                outcome = failureOf(CurlRuntimeException(CURLE_WRITE_ERROR,
                                                         "The transaction report callback failed"));
            }
        }
    }
    if (state.headObserver != nullptr && state.observedTrailers && !state.raw.empty()) {
        try {
            handOver(state, ReceivedHead::Kind::Trailers);
        } catch (...) {
            if (!outcome) {
                outcome = failureOf(CurlRuntimeException(
                    CURLE_WRITE_ERROR, "The response head callback failed on the trailers"));
            }
        }
    }
    if (state.stoppedByObserver) {
        return failureOf(HttpRequestCancelledException());
    }
    return outcome;
}

void checkResponseHeadComplete(CurlEasyHandle& handle) {
    if (!handle.responseHead().complete) {
        throw CurlRuntimeException(CURLE_WEIRD_SERVER_REPLY,
                                   "The connection closed inside the response head");
    }
}

namespace {

// The request lines and header fields sent, over every request of the transfer, as the report
// documents them, whatever this libcurl counts in CURLINFO_REQUEST_SIZE.
std::int64_t headBytesSent(CurlEasyHandle& handle, HttpVersion version) {
    const std::int64_t counted = queryLong(handle.get(), CURLINFO_REQUEST_SIZE);
    switch (RunningLibcurl::get().requestSize()) {
        case RunningLibcurl::RequestSize::Heads:
            return counted;
        case RunningLibcurl::RequestSize::Nothing:
            return 0;
        case RunningLibcurl::RequestSize::EveryByte:
        default: {
            const RequestBody& body = handle.requestBody();
            const bool framed = version == HttpVersion::Http1_0 || version == HttpVersion::Http1_1;
            const std::int64_t bodies = body.handedOut + (framed ? body.chunkFraming : 0);
            return counted > bodies ? counted - bodies : 0;
        }
    }
}

}  // namespace

TransactionReport makeTransactionReport(CurlEasyHandle& handle) {
    CURL* curl = handle.get();
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    TransactionReport report(redirects, URL(queryText(curl, CURLINFO_EFFECTIVE_URL)));

    report.setHttpVersion(toHttpVersion(queryLong(curl, CURLINFO_HTTP_VERSION)));

    TransactionReport::Timings timings;
    timings.nameLookup = queryMicroseconds(curl, CURLINFO_NAMELOOKUP_TIME_T);
    timings.connect = queryMicroseconds(curl, CURLINFO_CONNECT_TIME_T);
    timings.tlsHandshake = queryMicroseconds(curl, CURLINFO_APPCONNECT_TIME_T);
    timings.firstByte = queryMicroseconds(curl, CURLINFO_STARTTRANSFER_TIME_T);
    timings.total = queryMicroseconds(curl, CURLINFO_TOTAL_TIME_T);
    report.setTimings(timings);

    TransactionReport::ByteCounts bytes;
    bytes.headSent = headBytesSent(handle, report.getHttpVersion());
    bytes.bodySent = handle.requestBody().handedOut;
    bytes.headReceived = queryLong(curl, CURLINFO_HEADER_SIZE);
    bytes.bodyReceived = queryOffset(curl, CURLINFO_SIZE_DOWNLOAD_T);
    report.setByteCounts(bytes);

    const long port = queryLong(curl, CURLINFO_PRIMARY_PORT);
    report.setRemoteEndpoint(queryText(curl, CURLINFO_PRIMARY_IP),
                             port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0);
    // 7.88 gives a date in the past as a negative wait.
    report.setRetryAfter(
        std::chrono::seconds(std::max<curl_off_t>(queryOffset(curl, CURLINFO_RETRY_AFTER), 0)));
    if (const RequestAttempts* attempts = handle.attempts()) {
        attempts->describe(report);
    }
    const long localPort = queryLong(curl, CURLINFO_LOCAL_PORT);
    report.setLocalEndpoint(
        queryText(curl, CURLINFO_LOCAL_IP),
        localPort > 0 && localPort <= 65535 ? static_cast<std::uint16_t>(localPort) : 0);
    report.setNewConnections(queryLong(curl, CURLINFO_NUM_CONNECTS));
    report.setLastStatusCode(static_cast<int>(queryLong(curl, CURLINFO_RESPONSE_CODE)));
    report.setEffectiveMethod(queryText(curl, CURLINFO_EFFECTIVE_METHOD));
    report.setRedirectURL(queryText(curl, CURLINFO_REDIRECT_URL));
    report.setConditionUnmet(queryLong(curl, CURLINFO_CONDITION_UNMET) != 0);
    report.setProxyConnectStatusCode(static_cast<int>(queryLong(curl, CURLINFO_HTTP_CONNECTCODE)));
    return report;
}

void completeResponse(CurlEasyHandle& handle, HttpResponse& response) {
    checkResponseHeadComplete(handle);
    response.setResponseCode(static_cast<HttpResponseCode>(queryResponseCode(handle)));
    response.setTransactionReport(makeTransactionReport(handle));
}

std::string takeHeaderLines(CurlEasyHandle& handle) noexcept {
    return std::move(handle.responseHead().lines);
}

void addHeaderLines(HttpResponse& response, std::string_view lines) {
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        response.addHeader(lines.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        lines.remove_prefix(end + 1);
    }
}

int queryResponseCode(CurlEasyHandle& handle) {
    long code = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

}  // namespace foundation::httpclient_core::curl
