#pragma once

#include "detail/Connection.hpp"
#include "testsupport/Headers.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace testsupport::detail {

/// Reads HTTP/1.x messages from a Connection, keeping bytes that arrived beyond the current
/// message for the next one.
/// Distinct objects: safe. Shared objects: unsafe.
class BufferedReader {
public:
    explicit BufferedReader(Connection& connection) noexcept : connection_(connection) {}

    /// Reads through the blank line that ends a head (CR LF CR LF, or LF LF from sloppy
    /// peers). @return the empty text when the stream ended before the first byte.
    /// @throws ConnectionClosed when it ends inside the head or the head exceeds the limit.
    std::string readHead(std::size_t limit = 1 << 20);
    /// Through the next line feed. @throws ConnectionClosed at end of stream.
    std::string readLine(std::size_t limit = 1 << 16);
    /// @throws ConnectionClosed at end of stream.
    std::string readExactly(std::size_t count);
    std::string readToEnd();
    /// Bytes already received but not yet consumed.
    std::string takeBuffered();

private:
    bool fill();

    Connection& connection_;
    std::string buffer_;
};

/// The three parts of a start line ("GET / HTTP/1.1" or "HTTP/1.1 200 OK") and the header
/// fields. The third part keeps inner spaces (reason phrases).
struct ParsedHead {
    std::string first;
    std::string second;
    std::string third;
    Headers headers;
};

/// Splits a head as BufferedReader::readHead returns it; lenient about LF-only lines.
/// @throws std::runtime_error for a start line without two spaces-separated fields.
ParsedHead parseHead(std::string_view head);

/// Fills a recorded request's method, target, version and headers from its rawHead.
/// @throws std::runtime_error as parseHead does, leaving those fields as they were.
template <typename Request>
void parseRequestHead(Request& request) {
    ParsedHead parsed = parseHead(request.rawHead);
    request.method = std::move(parsed.first);
    request.target = std::move(parsed.second);
    request.version = std::move(parsed.third);
    request.headers = std::move(parsed.headers);
}

struct MessageBody {
    std::string raw;
    std::string decoded;
    bool chunked = false;
};

/// Reads the body framed by the headers: chunked coding, else Content-Length, else (only when
/// untilEndOfStream) everything up to the end of the stream, else nothing.
MessageBody readBody(BufferedReader& reader, const Headers& headers, bool untilEndOfStream);

/// Whether the headers announce a body at all (chunked or a non-zero Content-Length).
bool hasFramedBody(const Headers& headers);

}  // namespace testsupport::detail
