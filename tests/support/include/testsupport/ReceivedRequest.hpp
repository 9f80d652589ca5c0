#pragma once

#include "testsupport/Headers.hpp"

#include <cstddef>
#include <string>

namespace testsupport {

/// One request exactly as a ScriptedHttpServer received it.
struct ReceivedRequest {
    /// 0-based index of the TCP connection it arrived on, in accept order.
    std::size_t connectionIndex = 0;
    /// 0-based position among the requests of that connection.
    std::size_t indexOnConnection = 0;
    /// Over TLS: the client resumed an earlier session on that connection (no full handshake).
    bool tlsSessionResumed = false;
    /// The numeric address the connection came from; empty on a Unix domain socket.
    std::string peerAddress;
    /// The PROXY protocol line that opened the connection, without its CR LF (with
    /// Options::proxyProtocol); empty when none came.
    std::string proxyProtocolLine;

    /// The request line and header lines through the blank line, byte for byte.
    std::string rawHead;
    /// The body as it was on the wire: with chunk sizes, extensions and trailers when chunked.
    std::string rawBody;

    std::string method;
    /// The request target as sent (origin-form "/path?q", absolute-form, or authority-form).
    std::string target;
    /// For example "HTTP/1.1".
    std::string version;
    Headers headers;
    /// The body without its framing.
    std::string body;
    bool chunked = false;
    /// False while a deferred-body handler has not read the body yet.
    bool bodyRead = true;

    /// Head and body as received.
    std::string raw() const { return rawHead + rawBody; }
};

}  // namespace testsupport
