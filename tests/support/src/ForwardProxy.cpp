#include "testsupport/ForwardProxy.hpp"

#include "detail/Connection.hpp"
#include "detail/HttpWire.hpp"
#include "detail/Relay.hpp"
#include "detail/TcpServer.hpp"
#include "detail/TlsContext.hpp"

#include <openssl/evp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

namespace testsupport {

using detail::BufferedReader;
using detail::Connection;
using detail::ConnectionClosed;

namespace {

std::optional<std::string> decodeBase64(const std::string& text) {
    // Padded Base64 comes in groups of four characters, so other lengths are refused before
    // decoding.
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Four characters decode to three bytes, which is the full size EVP_DecodeBlock writes,
    // padding included.
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the zero bytes that stand for '=' in its result, so they are cut off
    // here. "YTpiYw==" has 8 characters and decodes to 6 bytes; two '=' leave the 4 bytes "a:bc".
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++padding;
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

bool isLoopback(const std::string& host) {
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

/// The numeric address to connect to for a loopback host name.
std::string numericHost(const std::string& host) {
    return host == "localhost" ? "127.0.0.1" : host;
}

/// Splits "host:port" or "[v6]:port"; the port defaults to defaultPort.
bool splitAuthority(const std::string& authority, std::uint16_t defaultPort, std::string& host,
                    std::uint16_t& port) {
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and the port text starts at index 6.
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            portText = authority.substr(close + 2);
        }
    } else {
        // Without a colon, rfind gives npos; substr(0, npos) then takes the whole text as the host
        // and portText stays empty.
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return false;
    }
    // An empty port text covers both "localhost" and "localhost:".
    if (portText.empty()) {
        port = defaultPort;
        return true;
    }
    // std::stoul throws both for text that does not start with a number and for values too large
    // for unsigned long; both count as a bad authority. On a false result host may already have
    // been overwritten.
    try {
        const unsigned long value = std::stoul(portText);
        if (value == 0 || value > 65535) {
            return false;
        }
        port = static_cast<std::uint16_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// extraHeaders is pasted in as it is, so each line in it must end with CRLF. The zero
// Content-Length tells the client where the answer ends, which lets the connection serve further
// requests.
std::string simpleResponse(int status, const std::string& reason,
                           const std::string& extraHeaders = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Length: 0\r\n\r\n";
}

}  // namespace

struct ForwardProxy::Impl {
    Impl(RequestLog<ProxiedRequest>& log, Options options)
        : credentials(std::move(options.credentials)), received(log) {
        if (options.tls) {
            tls = detail::makeServerContext(*options.tls, {});
        }
        server = std::make_unique<detail::TcpServer>(
            [this](fl::filesystem::UniqueFd fd, std::size_t index,
                   const detail::ShutdownSignal& stop) { serve(std::move(fd), index, stop); });
    }

    void serve(fl::filesystem::UniqueFd fd, std::size_t index, const detail::ShutdownSignal& stop);
    /// @return whether the client connection stays open for another request.
    bool forward(Connection& client, BufferedReader& reader, ProxiedRequest& request,
                 std::size_t slot, const detail::ShutdownSignal& stop,
                 std::unique_ptr<Connection>& origin, std::unique_ptr<BufferedReader>& originReader,
                 std::string& originKey);

    void setStatus(std::size_t slot, int status);
    void track(const Connection& connection);
    void untrack(const Connection& connection);

    const std::optional<Credentials> credentials;
    detail::SslCtxPtr tls;
    std::vector<std::string> handshakeErrors;
    // Set through setAbruptClose() while serving threads read it, hence atomic.
    std::atomic<bool> abrupt{false};
    // A reference to the log passed in by ForwardProxy, which therefore has to outlive the serving
    // threads.
    RequestLog<ProxiedRequest>& received;
    mutable std::mutex mutex;
    // Socket numbers of open connections; a serving thread removes its own before closing
    // them, so closeAllConnections never touches a number that was reused.
    std::set<int> openSockets;
    // Declared last so that it is destroyed first, while the mutex and the socket set used by its
    // handler still exist.
    std::unique_ptr<detail::TcpServer> server;
};

void ForwardProxy::Impl::track(const Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex);
    openSockets.insert(connection.fd());
}

void ForwardProxy::Impl::untrack(const Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex);
    openSockets.erase(connection.fd());
}

// Changes the logged entry, not the caller's own ProxiedRequest, whose status stays as it was.
// Callers do this before they write the answer, so a client that has its answer can already find
// the status in the log.
void ForwardProxy::Impl::setStatus(std::size_t slot, int status) {
    received.update(slot, [status](ProxiedRequest& request) { request.status = status; });
}

void ForwardProxy::Impl::serve(fl::filesystem::UniqueFd fd, std::size_t index,
                               const detail::ShutdownSignal& stop) {
    Connection client(std::move(fd), stop);
    if (tls) {
        try {
            client.acceptTls(tls.get());
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex);
            handshakeErrors.emplace_back(e.what());
            return;
        }
    }
    track(client);
    BufferedReader reader(client);
    std::unique_ptr<Connection> origin;
    std::unique_ptr<BufferedReader> originReader;
    std::string originKey;
    bool reset = false;
    try {
        for (;;) {
            ProxiedRequest request;
            request.connectionIndex = index;
            request.rawHead = reader.readHead();
            if (request.rawHead.empty()) {
                break;
            }
            if (abrupt.load()) {
                received.record(request);
                reset = true;
                break;
            }
            try {
                detail::parseRequestHead(request);
            } catch (const std::exception&) {
                request.status = 400;
                received.record(request);
                client.writeAll(simpleResponse(400, "Bad Request", "Connection: close\r\n"));
                break;
            }
            request.isConnect = request.method == "CONNECT";
            request.proxyAuthorization = request.headers.get("Proxy-Authorization");
            if (request.proxyAuthorization && request.proxyAuthorization->rfind("Basic ", 0) == 0) {
                if (auto decoded = decodeBase64(request.proxyAuthorization->substr(6))) {
                    const auto colon = decoded->find(':');
                    request.user = decoded->substr(0, colon);
                    request.password = colon == std::string::npos ? "" : decoded->substr(colon + 1);
                }
            }
            bool targetOk = false;
            if (request.isConnect) {
                targetOk =
                    splitAuthority(request.target, 443, request.targetHost, request.targetPort);
            } else if (request.target.rfind("http://", 0) == 0) {
                const std::string rest = request.target.substr(7);
                targetOk = splitAuthority(rest.substr(0, rest.find_first_of("/?")), 80,
                                          request.targetHost, request.targetPort);
            }
            const std::size_t slot = received.record(request);

            if (credentials &&
                (request.user != credentials->user || request.password != credentials->password)) {
                detail::readBody(reader, request.headers, false);
                setStatus(slot, 407);
                client.writeAll(
                    simpleResponse(407, "Proxy Authentication Required",
                                   "Proxy-Authenticate: Basic realm=\"testsupport proxy\"\r\n"));
                continue;
            }
            if (!targetOk) {
                setStatus(slot, 400);
                client.writeAll(simpleResponse(400, "Bad Request", "Connection: close\r\n"));
                break;
            }
            if (!isLoopback(request.targetHost)) {
                detail::readBody(reader, request.headers, false);
                setStatus(slot, 403);
                client.writeAll(simpleResponse(403, "Forbidden"));
                continue;
            }
            if (request.isConnect) {
                std::unique_ptr<Connection> target;
                try {
                    target = std::make_unique<Connection>(
                        detail::connectTcp(numericHost(request.targetHost), request.targetPort,
                                           stop),
                        stop);
                } catch (const std::system_error&) {
                    setStatus(slot, 502);
                    client.writeAll(simpleResponse(502, "Bad Gateway", "Connection: close\r\n"));
                    break;
                }
                track(*target);
                setStatus(slot, 200);
                client.writeAll("HTTP/1.1 200 Connection established\r\n\r\n");
                try {
                    detail::relay(client, reader.takeBuffered(), *target, stop);
                } catch (const ConnectionClosed&) {
                }
                untrack(*target);
                break;
            }
            if (!forward(client, reader, request, slot, stop, origin, originReader, originKey)) {
                break;
            }
        }
    } catch (const ConnectionClosed&) {
        // Either side left, or the proxy is stopping.
    } catch (const std::exception&) {
        reset = true;
    }
    if (origin) {
        untrack(*origin);
    }
    untrack(client);
    if (reset) {
        client.abort();
    } else {
        client.closeGracefully();
    }
}

bool ForwardProxy::Impl::forward(Connection& client, BufferedReader& reader,
                                 ProxiedRequest& request, std::size_t slot,
                                 const detail::ShutdownSignal& stop,
                                 std::unique_ptr<Connection>& origin,
                                 std::unique_ptr<BufferedReader>& originReader,
                                 std::string& originKey) {
    // Read in full before contacting the origin, so the same bytes can be sent a second time if a
    // reused connection turns out to be closed.
    const std::string body = detail::readBody(reader, request.headers, false).raw;
    const std::string rest = request.target.substr(7);
    const auto pathStart = rest.find_first_of("/?");
    std::string path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
    if (path.front() == '?') {
        path.insert(path.begin(), '/');
    }
    std::string outgoing = request.method + " " + path + " " + request.version + "\r\n";
    for (const auto& [name, value] : request.headers) {
        // These two fields are meant for the proxy itself and would hand its credentials to the
        // origin. The remaining fields keep their order, names and values.
        if (!equalsIgnoreCase(name, "Proxy-Authorization") &&
            !equalsIgnoreCase(name, "Proxy-Connection")) {
            outgoing += name + ": " + value + "\r\n";
        }
    }
    outgoing += "\r\n" + body;

    const std::string key = request.targetHost + ":" + std::to_string(request.targetPort);
    // Does nothing when no origin is open. originKey may keep its old value, because a null origin
    // forces a new connection that sets it again.
    const auto dropOrigin = [&] {
        if (origin) {
            untrack(*origin);
            origin->closeGracefully();
            origin.reset();
            originReader.reset();
        }
    };
    if (originKey != key) {
        dropOrigin();
    }
    std::string firstHead;
    // An origin may close an idle kept-alive connection at any time; a request that finds it
    // closed is sent once more on a fresh connection.
    for (int attempt = 0; firstHead.empty(); ++attempt) {
        // Taken before connecting, since origin is non-null afterwards in either case.
        const bool reused = origin != nullptr;
        if (!origin) {
            try {
                origin = std::make_unique<Connection>(
                    detail::connectTcp(numericHost(request.targetHost), request.targetPort, stop),
                    stop);
            } catch (const std::system_error&) {
                setStatus(slot, 502);
                client.writeAll(simpleResponse(502, "Bad Gateway"));
                // The request has been consumed completely and the client has its 502, so its
                // connection can go on.
                return true;
            }
            track(*origin);
            originReader = std::make_unique<BufferedReader>(*origin);
            originKey = key;
        }
        try {
            origin->writeAll(outgoing);
            firstHead = originReader->readHead();
        } catch (const ConnectionClosed&) {
            // Being stopped can also surface as ConnectionClosed, and then a retry would be
            // pointless. When the exception is swallowed, firstHead is still empty and the check
            // below drops the origin.
            if (stop.triggered() || !reused || attempt > 0) {
                throw;
            }
        }
        if (firstHead.empty()) {
            if (!reused || attempt > 0) {
                throw ConnectionClosed("origin closed before answering");
            }
            dropOrigin();
        }
    }

    // Reads heads until the final one. A 100 followed by a 200 takes two rounds: the 100 is passed
    // on at once, as the client may be waiting for it, and the 200 leaves through the return.
    for (bool first = true;; first = false) {
        const std::string head = first ? firstHead : originReader->readHead();
        if (head.empty()) {
            throw ConnectionClosed("origin closed before answering");
        }
        const auto parsed = detail::parseHead(head);
        const int status = std::atoi(parsed.second.c_str());
        if (status >= 100 && status < 200 && status != 101) {
            client.writeAll(head);
            continue;
        }
        setStatus(slot, status);
        // These answers have no body even if they carry a Content-Length; reading one would wait
        // for bytes that do not come.
        const bool bodyless = request.method == "HEAD" || status == 204 || status == 304;
        // Without either field the end of the body is marked by the origin closing, so readBody()
        // is told to read up to that point.
        const bool framed = parsed.headers.has("Content-Length") ||
                            hasToken(parsed.headers.value("Transfer-Encoding"), "chunked");
        std::string answer = head;
        if (!bodyless) {
            answer += detail::readBody(*originReader, parsed.headers, !framed).raw;
        }
        const bool originCloses =
            (!bodyless && !framed) || hasToken(parsed.headers.value("Connection"), "close");
        // Clearing origin here also keeps serve() from untracking it a second time.
        if (originCloses) {
            untrack(*origin);
            origin->closeGracefully();
            origin.reset();
            originReader.reset();
        }
        client.writeAll(answer);
        // When the origin's close marks the end of the body, the client can learn the end only
        // from a close as well.
        return !originCloses && !hasToken(request.headers.value("Connection"), "close");
    }
}

ForwardProxy::ForwardProxy() : impl_(std::make_unique<Impl>(requestLog(), Options{})) {}

ForwardProxy::ForwardProxy(Credentials required)
    : impl_(std::make_unique<Impl>(requestLog(), Options{std::move(required), std::nullopt})) {}

ForwardProxy::ForwardProxy(Options options)
    : impl_(std::make_unique<Impl>(requestLog(), std::move(options))) {}

// Stops the server while impl_ is still whole, since the handler works on its members.
ForwardProxy::~ForwardProxy() {
    stop();
}

void ForwardProxy::stop() noexcept {
    impl_->server->stop();
}

std::uint16_t ForwardProxy::port() const noexcept {
    return impl_->server->port();
}

std::string ForwardProxy::url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> ForwardProxy::tlsHandshakeErrors() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->handshakeErrors;
}

std::size_t ForwardProxy::connectionCount() const {
    return impl_->server->acceptedCount();
}

// Looked at when the next request head has been read, so it also affects connections that are
// already open, but not a running tunnel or a request being forwarded.
void ForwardProxy::setAbruptClose(bool on) noexcept {
    impl_->abrupt.store(on);
}

// Shuts the sockets down without closing them, because the descriptors belong to the serving
// threads. Those threads see the end of the stream and clean up themselves. Holding the lock
// during the loop keeps them from untracking and closing a listed socket meanwhile.
void ForwardProxy::closeAllConnections() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const int fd : impl_->openSockets) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace testsupport
