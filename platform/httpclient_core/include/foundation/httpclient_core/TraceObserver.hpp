#pragma once

#include <functional>
#include <string_view>

namespace foundation::httpclient_core {

/// What one piece of a transfer's trace holds, as libcurl reports it.
enum class TraceKind : int {
    /// libcurl's own remarks ("Trying 127.0.0.1:8080...", "Connected to ..."), each ending
    /// with a line feed.
    Text = 0,
    /// A response head's line (interim and redirect answers too), as it arrived.
    HeaderIn = 1,
    /// A request head, or a part of one, as it went out.
    HeaderOut = 2,
    /// Body bytes as they arrived (before any content decoding) or as they went out.
    DataIn = 3,
    DataOut = 4,
    /// TLS records as they arrived or went out.
    TlsDataIn = 5,
    TlsDataOut = 6,
};

/// Receives the trace of every transfer of a configuration: the same remarks and heads that
/// the verbose log shows, with the same secrets taken out (the values of Authorization,
/// Proxy-Authorization, Cookie and Set-Cookie, and URL passwords), plus the bytes of bodies and
/// TLS records, which the log only counts. The data is valid during the call only.
///
/// Called on the thread that drives the transfer (the caller's for a synchronous request, an
/// I/O thread for an asynchronous one), for several transfers at once when they run at once,
/// so it must be safe to call from several threads; it must not block, or it stalls the
/// transfers of that thread. An exception it throws is dropped: the trace never ends a
/// transfer.
using TraceObserver = std::function<void(TraceKind kind, std::string_view data)>;

}  // namespace foundation::httpclient_core
