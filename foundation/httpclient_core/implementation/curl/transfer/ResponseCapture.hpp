#pragma once

#include <foundation/httpclient_core/TransactionReport.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace foundation::httpclient_core {
class HttpResponse;
}  // namespace foundation::httpclient_core

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;

/// Threads: the header callback runs on the thread that drives the transfer (the caller's, or
/// the request's I/O thread); the other functions on the thread that ran it, while the handle
/// is still leased, and never with a lock of the client held.
///
/// libcurl's header callback (user data: the handle's ResponseHead). A status line sets the
/// code and reason phrase and drops the headers collected so far (those of an interim or
/// redirected response); every other line is kept for the response's headers (see
/// takeHeaderLines; a Set-Cookie line also marks the transfer as one whose cookies go to the
/// jar); the blank line marks the head complete. Answers 0 for a malformed status line, which
/// ends the transfer with a write error.
extern "C" size_t onHeader(char* data, size_t size, size_t count, void* head);

/// The outcome of a transfer that ran with a response-head or transaction-report callback
/// (ResponseHead::observed()), on either road, on the thread that ran it: the report goes to
/// its callback, trailers still held are handed over, and the write error of a transfer
/// the callback stopped becomes HttpRequestCancelledException. Any other outcome is returned
/// as it came (a callback that throws on the trailers fails a transfer that succeeded).
std::exception_ptr observedOutcome(CurlEasyHandle& handle, std::exception_ptr outcome) noexcept;

/// Throws when a transfer that libcurl reports as done ended inside a response head.
/// @throws CurlRuntimeException (CURLE_WEIRD_SERVER_REPLY)
void checkResponseHeadComplete(CurlEasyHandle& handle);

/// What libcurl reports about the last transfer: redirect count, effective URL, HTTP version,
/// timings, byte counts and remote endpoint. Never fails: a value libcurl does not have is
/// left at its default.
TransactionReport makeTransactionReport(CurlEasyHandle& handle);

/// What a transfer that libcurl reports as done leaves in the response, on either road: the
/// head checked complete, then the last status code and the transaction report. Runs on the
/// thread that ran the transfer, while the handle is still leased; the body is flushed by the
/// caller afterwards (asynchronously on the callback thread, once the handle is back).
/// @throws CurlRuntimeException (CURLE_WEIRD_SERVER_REPLY) for a head cut off.
void completeResponse(CurlEasyHandle& handle, HttpResponse& response);

/// The header lines the transfer kept (those of its last response head, and trailers), taken
/// off the handle: on the thread that ran the transfer, before the handle goes back.
std::string takeHeaderLines(CurlEasyHandle& handle) noexcept;
/// Adds the lines to the response's headers, as HttpMessage::addHeader takes one raw line each
/// (lines it cannot read are left out). Runs wherever the response is finished: the caller's
/// thread, or an asynchronous request's handler thread.
/// @throws std::bad_alloc
void addHeaderLines(HttpResponse& response, std::string_view lines);

/// The last status code libcurl received; 0 when none was.
int queryResponseCode(CurlEasyHandle& handle);

}  // namespace foundation::httpclient_core::curl
