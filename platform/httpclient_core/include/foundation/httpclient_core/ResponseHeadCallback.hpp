#pragma once

#include <functional>
#include <string_view>

namespace foundation::httpclient_core {

/// One response head of a transfer as it arrived, handed to a ResponseHeadCallback.
///
/// A transfer can receive several heads before its response: a proxy's answer to CONNECT, an
/// interim 1xx, a redirect that is followed, an authentication challenge that is answered.
/// HttpResponse keeps the parsed fields of the last one only; the callback sees every one of
/// them, in order, with its bytes untouched: line ends as the server sent them (a bare LF
/// stays a bare LF), folded lines still folded, each field spelled as sent. libcurl 8.18.0 and
/// later unfold a folded field before anyone sees it (its lines joined with one blank).
struct ReceivedHead {
    enum class Kind : int {
        /// A status line and its header lines, up to and with the blank line that ends them.
        Head = 0,
        /// The trailer fields after a chunked body, with the blank line that ends them.
        Trailers = 1,
    };
    Kind kind = Kind::Head;
    /// The head's status code; 0 for trailers.
    int statusCode = 0;
    /// The bytes as received. Over HTTP/2 and HTTP/3, whose heads are not text on the wire,
    /// libcurl's HTTP/1-style rendering of them ("HTTP/2 200 \r\n", "name: value\r\n").
    /// Valid during the call only.
    std::string_view bytes;
};

/// What a response-head callback answers: go on, or stop the transfer at this head (it then
/// ends as cancelled, HttpRequestCancelledException, before any of the body behind the head
/// is read).
enum class HeadAction : int { Continue = 0, Stop = 1 };

/// Called once for every complete response head (and for the trailers) of a transfer, when
/// its last line has arrived, on the thread that drives the transfer; like a progress
/// callback it must be quick and must not make a synchronous request on the client that runs
/// the transfer. A head cut off by the end of the connection is not passed. An exception it
/// throws ends the transfer as a failed write (CurlRuntimeException).
using ResponseHeadCallback = std::function<HeadAction(const ReceivedHead&)>;

}  // namespace foundation::httpclient_core
