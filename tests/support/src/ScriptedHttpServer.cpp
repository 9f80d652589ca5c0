#include "testsupport/ScriptedHttpServer.hpp"

#include "detail/Connection.hpp"
#include "detail/HttpWire.hpp"
#include "detail/TcpServer.hpp"
#include "detail/TlsContext.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace testsupport {

namespace detail {

// Lives on the stack of serve() for a single request and mostly holds references to its locals, so
// a Responder must not be used after the handler has returned.
struct ResponderState {
    Connection& connection;
    BufferedReader& reader;
    const ShutdownSignal& stop;
    ReceivedRequest& request;
    // Overwrites the log entry made before the handler ran with the request as it is now, body
    // included.
    std::function<void()> recordBody;
    bool keepAlive;
    // True while a framed body has not been read yet. Its bytes still stand before the next
    // request, so the connection cannot be reused in that state.
    bool bodyPending;
    bool aborted = false;
};

}  // namespace detail

using detail::ConnectionClosed;

const ReceivedRequest& Responder::request() const noexcept {
    return state_.request;
}

void Responder::send(std::string_view bytes) {
    // After an abort the socket is gone. The exception unwinds the handler and is caught in
    // serve(), which treats it as a normal end and not as a handler failure.
    if (state_.aborted) {
        throw ConnectionClosed("connection aborted by the handler");
    }
    state_.connection.writeAll(bytes);
}

void Responder::respond(int status, std::string_view reason, const Headers& headers,
                        std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    // HTTP allows no body for these statuses, so a body passed in is dropped and no length is
    // announced for it.
    const bool bodyless = status < 200 || status == 204 || status == 304;
    // Framing headers given by the caller are left alone, even if they do not fit the body. HEAD
    // gets the length but no body: for "abc" the head says Content-Length: 3 and nothing follows.
    if (!bodyless && !headers.has("Content-Length") && !headers.has("Transfer-Encoding")) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    head += "\r\n";
    if (!bodyless && state_.request.method != "HEAD") {
        head += body;
    }
    // Keeps the server's behaviour in line with the header it is about to send.
    if (hasToken(headers.value("Connection"), "close")) {
        state_.keepAlive = false;
    }
    send(head);
}

void Responder::sendContinue() {
    send("HTTP/1.1 100 Continue\r\n\r\n");
}

void Responder::trickle(std::string_view bytes, std::size_t chunkSize,
                        std::chrono::milliseconds interval) {
    // A size of zero would never advance the offset and loop forever. Ten bytes in chunks of 4 go
    // out as 4, 4 and 2, with a delay before the second and the third.
    chunkSize = chunkSize == 0 ? 1 : chunkSize;
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunkSize) {
        if (offset > 0) {
            delay(interval);
        }
        send(bytes.substr(offset, chunkSize));
    }
}

void Responder::delay(std::chrono::milliseconds duration) {
    // A true result means the stop signal fired during the wait. Throwing ends the handler early,
    // so a long delay does not hold up shutdown.
    if (state_.stop.waitFor(duration)) {
        throw ConnectionClosed("server stopping");
    }
}

// Sends nothing and discards input until the client closes its end. If the server stops meanwhile,
// readSome() throws ConnectionClosed, which ends the handler as well.
void Responder::stall() {
    state_.keepAlive = false;
    if (state_.aborted) {
        return;
    }
    char scratch[4096];
    while (state_.connection.readSome(scratch, sizeof scratch) > 0) {
    }
}

const std::string& Responder::readBody() {
    // Reads from the connection at most once; later calls return the stored body. If reading
    // throws, the flag stays set and the log entry keeps its earlier content.
    if (state_.bodyPending) {
        auto body = detail::readBody(state_.reader, state_.request.headers, false);
        state_.request.rawBody = std::move(body.raw);
        state_.request.body = std::move(body.decoded);
        state_.request.bodyRead = true;
        state_.bodyPending = false;
        state_.recordBody();
    }
    return state_.request.body;
}

void Responder::keepAlive(bool keep) noexcept {
    state_.keepAlive = keep;
}

// Makes later sends throw and tells serve() to return without the lingering close, which would
// have no socket left to work on.
void Responder::abortConnection() noexcept {
    state_.connection.abort();
    state_.aborted = true;
    state_.keepAlive = false;
}

std::string chunked(const std::vector<std::string>& pieces,
                    const std::vector<std::string>& trailers) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto& piece : pieces) {
        if (piece.empty()) {
            continue;  // An empty chunk would end the body early.
        }
        std::string size;
        // Builds the hexadecimal size from the last digit forwards: 26 gives 26 % 16 = 10, "a",
        // then 1, so the result is "1a".
        for (std::size_t n = piece.size(); n > 0; n /= 16) {
            size.insert(size.begin(), digits[n % 16]);
        }
        out += size + "\r\n" + piece + "\r\n";
    }
    // The zero chunk ends the data, the trailers follow it, and the blank line ends the message.
    // Trailers are passed without their line ends, which are added here.
    out += "0\r\n";
    for (const auto& trailer : trailers) {
        out += trailer + "\r\n";
    }
    out += "\r\n";
    return out;
}

namespace {

struct CannedResponse {
    std::string bytes;
    ScriptedHttpServer::After after;
};

// HTTP/1.0 connections close unless the client asks to keep them; for other versions they persist
// unless the client asks to close.
bool clientWantsKeepAlive(const ReceivedRequest& request) {
    const std::string connection = request.headers.value("Connection");
    if (request.version == "HTTP/1.0") {
        return hasToken(connection, "keep-alive");
    }
    return !hasToken(connection, "close");
}

bool headAsksToClose(const std::string& raw) {
    try {
        // Parses just the part before the first blank line. Without a blank line find() returns
        // npos and the whole text is taken as the head.
        return hasToken(
            detail::parseHead(raw.substr(0, raw.find("\r\n\r\n"))).headers.value("Connection"),
            "close");
    } catch (const std::exception&) {
        return false;  // Deliberately malformed answers are the test's business.
    }
}

}  // namespace

struct ScriptedHttpServer::Impl {
    Impl(RequestLog<ReceivedRequest>& log, Options opts, Handler h,
         const std::string& clientCaPem = {})
        : options(std::move(opts)), handler(std::move(h)), received(log) {
        if (options.tls) {
            tls = detail::makeServerContext(*options.tls, clientCaPem);
        }
        auto serveOne = [this](fl::filesystem::UniqueFd fd, std::size_t index,
                               const detail::ShutdownSignal& stop) {
            serve(std::move(fd), index, stop);
        };
        server = options.unixSocketPath
                     ? std::make_unique<detail::TcpServer>(serveOne, *options.unixSocketPath)
                     : std::make_unique<detail::TcpServer>(serveOne);
    }

    void serve(fl::filesystem::UniqueFd fd, std::size_t index, const detail::ShutdownSignal& stop);
    void answer(ReceivedRequest& request, Responder& responder);
    void error(std::string text);

    const Options options;
    detail::SslCtxPtr tls;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Can be replaced while connections are being served, so it is read and written only under the
    // mutex.
    Handler handler;
    std::deque<CannedResponse> canned;
    RequestLog<ReceivedRequest>& received;
    std::vector<std::string> errors;
    std::vector<std::string> handshakeErrors;
    std::size_t closedConnections = 0;
    // Created last: its threads call serve(), which uses everything above.
    std::unique_ptr<detail::TcpServer> server;
};

void ScriptedHttpServer::Impl::serve(fl::filesystem::UniqueFd fd, std::size_t index,
                                     const detail::ShutdownSignal& stop) {
    // A connection counts as closed once the server is done with it, before the lingering
    // close, which may wait for a client that keeps its end open.
    struct ClosedMark {
        Impl& impl;
        bool marked = false;
        void mark() {
            if (!std::exchange(marked, true)) {
                {
                    std::lock_guard<std::mutex> lock(impl.mutex);
                    ++impl.closedConnections;
                }
                impl.changed.notify_all();
            }
        }
        ~ClosedMark() { mark(); }
    } closed{*this};
    const std::string peer = detail::peerAddress(fd.get());
    detail::Connection connection(std::move(fd), stop);
    if (tls) {
        try {
            connection.acceptTls(tls.get());
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex);
            handshakeErrors.emplace_back(e.what());
            return;
        }
    }
    detail::BufferedReader reader(connection);
    std::size_t requestsSeen = 0;
    std::string proxyLine;
    try {
        if (options.proxyProtocol) {
            proxyLine = reader.readLine();
            if (proxyLine.rfind("PROXY ", 0) != 0) {
                error("no PROXY line: " + proxyLine);
                return;
            }
            proxyLine.erase(proxyLine.find_last_not_of("\r\n") + 1);
        }
        for (std::size_t n = 0;; ++n) {
            ReceivedRequest request;
            request.connectionIndex = index;
            request.peerAddress = peer;
            request.proxyProtocolLine = proxyLine;
            request.indexOnConnection = n;
            request.tlsSessionResumed = connection.tlsSessionResumed();
            request.rawHead = reader.readHead();
            if (request.rawHead.empty()) {
                break;
            }
            ++requestsSeen;
            try {
                detail::parseRequestHead(request);
            } catch (const std::exception& e) {
                received.record(request);
                error(std::string("malformed request: ") + e.what());
                connection.writeAll(
                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            }
            request.chunked = hasToken(request.headers.value("Transfer-Encoding"), "chunked");
            const bool framed = detail::hasFramedBody(request.headers);
            if (options.bodyMode == BodyMode::ContinueThenRead && framed &&
                hasToken(request.headers.value("Expect"), "100-continue")) {
                connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
            }
            if (options.bodyMode != BodyMode::Deferred) {
                auto body = detail::readBody(reader, request.headers, false);
                request.rawBody = std::move(body.raw);
                request.body = std::move(body.decoded);
            } else {
                request.bodyRead = !framed;
            }
            const std::size_t slot = received.record(request);
            detail::ResponderState state{
                connection,
                reader,
                stop,
                request,
                [&] { received.update(slot, [&](ReceivedRequest& entry) { entry = request; }); },
                clientWantsKeepAlive(request),
                !request.bodyRead};
            Responder responder(state);
            answer(request, responder);
            if (state.aborted) {
                return;
            }
            if (!state.keepAlive || state.bodyPending) {
                break;
            }
        }
    } catch (const ConnectionClosed& e) {
        // The client left, the handler closed, or the server is stopping. Under TLS 1.3 a
        // client that rejects the certificate says so only after the server's side of the
        // handshake is complete, as an alert where the first request should be.
        if (tls && requestsSeen == 0 && !stop.triggered() &&
            std::string_view(e.what()).rfind("TLS read failed", 0) == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            handshakeErrors.emplace_back(e.what());
        }
    } catch (const std::exception& e) {
        error(std::string("handler failed: ") + e.what());
    }
    closed.mark();
    connection.closeGracefully();
}

// Picks the answer under the lock and acts on it after release. A handler may block for long or
// call setHandler() or queueResponse(), which need the same mutex.
void ScriptedHttpServer::Impl::answer(ReceivedRequest& request, Responder& responder) {
    std::optional<CannedResponse> next;
    Handler current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!canned.empty()) {
            next = std::move(canned.front());
            canned.pop_front();
        } else {
            // Copied, not moved, because later requests on this and other connections need the
            // handler again.
            current = handler;
        }
    }
    if (next) {
        // Queued bytes go out exactly as given. Afterwards the connection is aborted or closed if
        // the entry says so, or closed if the response itself announces it; otherwise the client's
        // wish decides.
        responder.send(next->bytes);
        if (next->after == After::Abort) {
            responder.abortConnection();
        } else if (next->after == After::Close || headAsksToClose(next->bytes)) {
            responder.closeConnection();
        }
    } else if (current) {
        current(request, responder);
    } else {
        responder.respond(200, "OK");
    }
}

void ScriptedHttpServer::Impl::error(std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(std::move(text));
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, Options options)
    : impl_(std::make_unique<Impl>(requestLog(), std::move(options), std::move(handler))) {}

ScriptedHttpServer::ScriptedHttpServer(Options options, Handler handler)
    : ScriptedHttpServer(std::move(handler), std::move(options)) {}

ScriptedHttpServer::ScriptedHttpServer(Options options, RequiredClientCa clientCa, Handler handler)
    : impl_(std::make_unique<Impl>(requestLog(), std::move(options), std::move(handler),
                                   clientCa.certificatePem)) {}

ScriptedHttpServer::ScriptedHttpServer() : ScriptedHttpServer(Handler{}, Options{}) {}

ScriptedHttpServer::ScriptedHttpServer(Handler handler)
    : ScriptedHttpServer(std::move(handler), Options{}) {}

ScriptedHttpServer::ScriptedHttpServer(Options options)
    : ScriptedHttpServer(Handler{}, std::move(options)) {}

ScriptedHttpServer::~ScriptedHttpServer() {
    stop();
}

// Leaves Impl in place, so errors, counts and handshake failures can still be read afterwards.
void ScriptedHttpServer::stop() noexcept {
    impl_->server->stop();
}

void ScriptedHttpServer::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

// Entries are used in the order they were queued, one per parsed request, whichever connection it
// arrives on.
void ScriptedHttpServer::queueResponse(std::string rawResponse, After after) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->canned.push_back({std::move(rawResponse), after});
}

std::uint16_t ScriptedHttpServer::port() const noexcept {
    return impl_->server->port();
}

bool ScriptedHttpServer::isTls() const noexcept {
    return impl_->tls != nullptr;
}

// The path is appended unchanged, so it must bring its own leading slash.
std::string ScriptedHttpServer::url(std::string_view path) const {
    return std::string(isTls() ? "https://" : "http://") + authority() + std::string(path);
}

std::string ScriptedHttpServer::localhostUrl(std::string_view path) const {
    return std::string(isTls() ? "https://" : "http://") + "localhost:" + std::to_string(port()) +
           std::string(path);
}

std::string ScriptedHttpServer::authority() const {
    return "127.0.0.1:" + std::to_string(port());
}

std::size_t ScriptedHttpServer::connectionCount() const {
    return impl_->server->acceptedCount();
}

std::size_t ScriptedHttpServer::closedConnectionCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->closedConnections;
}

bool ScriptedHttpServer::waitForClosedConnections(std::size_t count,
                                                  std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Compares with the total since construction, not since this call: if two connections have
    // closed already, waiting for 2 returns at once.
    return impl_->changed.wait_for(lock, timeout,
                                   [&] { return impl_->closedConnections >= count; });
}

std::vector<std::string> ScriptedHttpServer::tlsHandshakeErrors() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->handshakeErrors;
}

std::vector<std::string> ScriptedHttpServer::errors() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->errors;
}

}  // namespace testsupport
