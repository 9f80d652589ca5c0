#pragma once

#include <foundation/httpclient_core/TraceObserver.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace cppmicroservices::logservice {
class LogService;
}  // namespace cppmicroservices::logservice

namespace foundation::httpclient_core::curl {

/// The prefix of each kind of libcurl debug data in a trace line: "<=" for what came from the
/// server, "=>" for what was sent, "<>" for libcurl's own remarks.
extern const std::map<curl_infotype, std::string> infoTypePrefixes;

/// The text that stands in the trace for the value of a header that carries a secret.
inline constexpr std::string_view REDACTED = "[redacted]";

/// The trace text with secrets removed: the value of every Authorization, Proxy-Authorization,
/// Cookie and Set-Cookie header wherever a line carries one (a header line, folded lines after
/// it, or a remark of libcurl's that lists a header, such as "h2h3 [cookie: ...]" or "[HTTP/2] [1]
/// [cookie: ...]"), the value in the cookie engine's "Added cookie name=\"...\"" remarks, and the
/// password of any "user:password@host", with or without a scheme before it.
std::string redactSecrets(std::string_view text);
/// The same, continuing from and updating whether the last line was (part of) a secret header,
/// for headers that arrive one line at a time.
std::string redactSecrets(std::string_view text, bool& inSecret);

/// libcurl's debug callback (CURLOPT_DEBUGFUNCTION); user data is the client's LogService.
/// Runs on the thread that drives the transfer (the caller's, or the request's I/O thread);
/// on an I/O thread it may run under that thread's CurlIO mutex (a handle's removal), so the
/// log service must not call back into the client.
/// Writes "Http Client " + prefix + the text (headers and remarks) or the byte count (body and
/// TLS data) at debug level. Never fails a transfer: always answers 0.
extern "C" int onDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* logService);

/// Where the trace of one handle's transfers goes: the client's log service (when verbose
/// logging is on) and the configuration's observer (when it has one).
struct TraceTarget {
    cppmicroservices::logservice::LogService* log = nullptr;
    TraceObserver observer;

    bool wanted() const noexcept { return log != nullptr || static_cast<bool>(observer); }
};

/// The debug callback of the handles (user data: their TraceTarget): to the log as onDebug
/// writes it, and to the observer the same redacted remarks and heads, each piece as libcurl
/// gave it (its line feed kept), and the bytes of body and TLS data. Answers 0, whatever the
/// log service or the observer throw.
extern "C" int onTrace(CURL* handle, curl_infotype type, char* data, size_t size, void* target);

}  // namespace foundation::httpclient_core::curl
