/*
 * Turns the byte stream of a connection into HTTP/1.x heads, lines and bodies. The reading methods
 * look into buffer_ first, call fill() only while it holds too little, and cut what they return
 * off its front, so bytes of a following message wait there. A caller therefore reads a head,
 * parses it and passes the same reader with the parsed headers to readBody() before it reads
 * another head. Trouble in the stream or the chunk framing ends as ConnectionClosed, a malformed
 * head as a plain std::runtime_error.
 */
#include "detail/HttpWire.hpp"

#include <cstdlib>
#include <stdexcept>

namespace testsupport::detail {

namespace {

// CR and LF are stripped at the back only: callers cut lines at the line feed, so a line ending
// can be left there but not in front. The result views the caller's text and must not outlive it.
std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::size_t endOfHead(const std::string& buffer) {
    const auto crlf = buffer.find("\r\n\r\n");
    const auto lf = buffer.find("\n\n");
    // The terminator that comes first wins, so a blank line in the body cannot stretch the head.
    // For "A\r\n\r\nB\n\n" crlf is 1 and lf is 6, giving 5; for "A\n\nB\r\n\r\n" lf is 1 and crlf
    // is 4, giving 3.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 1 <= lf)) {
        return crlf + 4;
    }
    if (lf != std::string::npos) {
        return lf + 2;
    }
    return std::string::npos;
}

}  // namespace

bool BufferedReader::fill() {
    char chunk[16384];
    const std::size_t got = connection_.readSome(chunk, sizeof chunk);
    buffer_.append(chunk, got);
    // False means the orderly end of the stream; errors and shutdown leave readSome() as
    // exceptions.
    return got > 0;
}

std::string BufferedReader::readHead(std::size_t limit) {
    for (;;) {
        const auto end = endOfHead(buffer_);
        if (end != std::string::npos) {
            std::string head = buffer_.substr(0, end);
            buffer_.erase(0, end);
            return head;
        }
        // Bounds what a peer that never ends its head can make us store. The test runs before each
        // read, so one more chunk may still come on top.
        if (buffer_.size() > limit) {
            throw ConnectionClosed("head too large");
        }
        if (!fill()) {
            // An end of stream between two messages is the normal end of a kept connection, not an
            // error.
            if (buffer_.empty()) {
                return {};
            }
            throw ConnectionClosed("end of stream inside a head: " + buffer_);
        }
    }
}

std::string BufferedReader::readLine(std::size_t limit) {
    for (;;) {
        const auto lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            // The line feed stays in the result, which lets readBody() rebuild the raw bytes
            // exactly.
            std::string line = buffer_.substr(0, lf + 1);
            buffer_.erase(0, lf + 1);
            return line;
        }
        if (buffer_.size() > limit) {
            throw ConnectionClosed("line too long");
        }
        if (!fill()) {
            throw ConnectionClosed("end of stream inside a line");
        }
    }
}

std::string BufferedReader::readExactly(std::size_t count) {
    // A count of 0 returns the empty text without touching the connection.
    while (buffer_.size() < count) {
        if (!fill()) {
            throw ConnectionClosed("end of stream inside a body");
        }
    }
    std::string bytes = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return bytes;
}

std::string BufferedReader::readToEnd() {
    while (fill()) {
    }
    return takeBuffered();
}

std::string BufferedReader::takeBuffered() {
    std::string bytes;
    bytes.swap(buffer_);
    return bytes;
}

ParsedHead parseHead(std::string_view head) {
    ParsedHead parsed;
    auto lineEnd = head.find('\n');
    const std::string_view startLine = trim(head.substr(0, lineEnd));
    const auto firstSpace = startLine.find(' ');
    // Without a first space the search is skipped, since npos + 1 would wrap to 0 and search from
    // the start.
    const auto secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : startLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos) {
        throw std::runtime_error("malformed start line: " + std::string(startLine));
    }
    parsed.first = std::string(startLine.substr(0, firstSpace));
    // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, which gives "404" and "Not Found";
    // "HTTP/1.1 200" leaves the third part empty.
    if (secondSpace == std::string_view::npos) {
        parsed.second = std::string(startLine.substr(firstSpace + 1));
    } else {
        parsed.second = std::string(startLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
        parsed.third = std::string(startLine.substr(secondSpace + 1));
    }
    // lineEnd counts from the start of the shrinking view, so each round first drops the line
    // handled before. After the last line feed the view is empty, find() gives npos and the loop
    // ends.
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 1);
        lineEnd = head.find('\n');
        const std::string_view line = trim(head.substr(0, lineEnd));
        if (line.empty()) {
            continue;
        }
        // Only the first colon separates: "Host: a:80" becomes "Host" and "a:80".
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            throw std::runtime_error("malformed header line: " + std::string(line));
        }
        parsed.headers.add(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
    }
    return parsed;
}

bool hasFramedBody(const Headers& headers) {
    if (hasToken(headers.value("Transfer-Encoding"), "chunked")) {
        return true;
    }
    const auto length = headers.get("Content-Length");
    return length && std::strtoull(length->c_str(), nullptr, 10) > 0;
}

MessageBody readBody(BufferedReader& reader, const Headers& headers, bool untilEndOfStream) {
    MessageBody body;
    // Chunked coding is tested before Content-Length, so it wins when both are present.
    if (hasToken(headers.value("Transfer-Encoding"), "chunked")) {
        body.chunked = true;
        for (;;) {
            const std::string sizeLine = reader.readLine();
            body.raw += sizeLine;
            char* end = nullptr;
            // Parsing stops at the first character that is no hex digit, which skips chunk
            // extensions and the line ending: "1A;x=1" gives 26. An end pointer still at the start
            // means there was no digit.
            const unsigned long long size = std::strtoull(sizeLine.c_str(), &end, 16);
            if (end == sizeLine.c_str()) {
                throw ConnectionClosed("malformed chunk size line: " + sizeLine);
            }
            // The zero chunk ends the data; trailer lines up to the blank one go into raw but not
            // into decoded.
            if (size == 0) {
                for (;;) {
                    const std::string trailer = reader.readLine();
                    body.raw += trailer;
                    if (trailer == "\r\n" || trailer == "\n") {
                        return body;
                    }
                }
            }
            const std::string data = reader.readExactly(static_cast<std::size_t>(size));
            body.raw += data;
            body.decoded += data;
            // The line ending after the data is not part of the chunk size. Left unread, it would
            // be taken for the next size line.
            body.raw += reader.readLine();
        }
    }
    if (const auto length = headers.get("Content-Length")) {
        body.raw = reader.readExactly(
            static_cast<std::size_t>(std::strtoull(length->c_str(), nullptr, 10)));
        body.decoded = body.raw;
        return body;
    }
    // Reading on without this permission could wait for a peer that keeps its connection open.
    if (untilEndOfStream) {
        body.raw = reader.readToEnd();
        body.decoded = body.raw;
    }
    return body;
}

}  // namespace testsupport::detail
