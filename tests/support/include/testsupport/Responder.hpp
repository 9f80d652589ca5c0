#pragma once

#include "testsupport/Headers.hpp"
#include "testsupport/ReceivedRequest.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

namespace detail {
struct ResponderState;
}

/// The server side of one request, handed to a ScriptedHttpServer handler. Everything is
/// sent as given, so a test can produce any wire bytes, well-formed or not.
///
/// When the client has gone away or the server is stopping, the sending and waiting
/// operations unwind the handler with an internal exception that the server catches; a
/// handler therefore needs no error checks of its own (but should let exceptions pass).
/// Distinct objects: safe. Shared objects: unsafe (use it only on the handler's thread).
class Responder {
public:
    /// Internal: created by the server for each request.
    explicit Responder(detail::ResponderState& state) noexcept : state_(state) {}

    const ReceivedRequest& request() const noexcept;

    /// Sends exactly these bytes.
    void send(std::string_view bytes);
    /// Sends a status line "HTTP/1.1 <status> <reason>", the headers, and the body. Adds
    /// Content-Length when the headers have neither Content-Length nor Transfer-Encoding (then
    /// the body is sent as given, so chunked framing is the caller's, see chunked()). No body
    /// is sent for HEAD requests. A "Connection: close" header closes the connection after
    /// the handler returns.
    void respond(int status, std::string_view reason, const Headers& headers = {},
                 std::string_view body = {});
    /// Sends "HTTP/1.1 100 Continue" and a blank line.
    void sendContinue();
    /// Sends the bytes in pieces of chunkSize, waiting interval before each piece after the
    /// first. Shutdown cuts the waits short.
    void trickle(std::string_view bytes, std::size_t chunkSize, std::chrono::milliseconds interval);
    /// Waits; shutdown cuts it short.
    void delay(std::chrono::milliseconds duration);
    /// Holds the connection open without answering until the client closes it or the server
    /// stops; input meanwhile is discarded. The connection is closed afterwards.
    void stall();

    /// In BodyMode::Deferred: reads the body as framed by the head (after an interim
    /// response, if the handler sent one) and records it. Returns the decoded body; a second
    /// call returns it again without reading.
    const std::string& readBody();

    /// Whether the connection stays open for another request after this handler
    /// (default: as the request's version and Connection header ask).
    void keepAlive(bool keep) noexcept;
    /// Closes the connection (FIN) once the handler returns, for example after a partial head.
    void closeConnection() noexcept { keepAlive(false); }
    /// Closes the connection at once with a TCP reset; later sends fail.
    void abortConnection() noexcept;

private:
    detail::ResponderState& state_;
};

/// Chunked transfer coding of the pieces, with the final zero-size chunk and, if given,
/// trailer lines ("Name: value", without line endings).
std::string chunked(const std::vector<std::string>& pieces,
                    const std::vector<std::string>& trailers = {});

}  // namespace testsupport
