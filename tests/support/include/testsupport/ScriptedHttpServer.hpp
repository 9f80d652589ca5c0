#pragma once

#include "testsupport/ReceivedRequest.hpp"
#include "testsupport/RecordsRequests.hpp"
#include "testsupport/Responder.hpp"
#include "testsupport/TlsIdentity.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// An HTTP/1.x server on 127.0.0.1 (port chosen by the system), plain or TLS, whose
/// answers a test scripts, and which records every request byte for byte.
///
/// Each accepted connection runs on its own thread and may carry several requests
/// (keep-alive). For each request the server takes, in this order: the next queued canned
/// response, else the handler, else "200 OK" with an empty body. The destructor stops the
/// server: it releases stalled and delayed connections and joins every thread.
///
/// Example:
///     ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
///         out.respond(200, "OK", {{"Content-Type", "text/plain"}}, request.target);
///     });
///     curl_easy_setopt(curl, CURLOPT_URL, server.url("/hello").c_str());
///
/// Distinct objects: safe. Shared objects: safe.
class ScriptedHttpServer : public RecordsRequests<ReceivedRequest> {
public:
    using Handler = std::function<void(const ReceivedRequest&, Responder&)>;

    /// When the request body is read, relative to the handler.
    enum class BodyMode {
        /// Before the handler, as framed by Content-Length or chunked coding. An
        /// "Expect: 100-continue" gets no interim answer.
        ReadFramed,
        /// Like ReadFramed, but a request with "Expect: 100-continue" is first answered
        /// "100 Continue".
        ContinueThenRead,
        /// The handler gets the head alone and reads the body with Responder::readBody(), or
        /// answers without it (then the connection is closed after the handler).
        Deferred,
    };

    /// What happens to the connection after a canned response.
    enum class After { KeepOpen, Close, Abort };

    struct Options {
        std::optional<TlsServerOptions> tls;
        BodyMode bodyMode = BodyMode::ReadFramed;
        /// Listen on a Unix domain socket at this path (which must not exist; it is removed
        /// when the server stops) instead of a TCP port: port() is 0 then, and url() still
        /// names 127.0.0.1 with that port for the requests' own use.
        std::optional<std::string> unixSocketPath = std::nullopt;
        /// Read a PROXY protocol v1 line ("PROXY TCP4 ...") where a connection starts with one,
        /// before its first request (ReceivedRequest::proxyProtocolLine).
        bool proxyProtocol = false;
    };

    /// A TLS server that requires client certificates (mutual TLS): a handshake without one,
    /// or with one the CA did not sign, fails.
    struct RequiredClientCa {
        /// The CA certificate (PEM) that client certificates must be signed by.
        std::string certificatePem;
    };

    /// Starts listening at once. @throws std::system_error or std::runtime_error (TLS setup).
    ScriptedHttpServer();
    explicit ScriptedHttpServer(Handler handler);
    explicit ScriptedHttpServer(Options options);
    ScriptedHttpServer(Handler handler, Options options);
    ScriptedHttpServer(Options options, Handler handler);
    /// With options.tls set: requires client certificates signed by the CA.
    ScriptedHttpServer(Options options, RequiredClientCa clientCa, Handler handler);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    /// Replaces the handler for requests that arrive from now on.
    void setHandler(Handler handler);
    /// Queues raw bytes as the answer to one future request (queued answers are used before
    /// the handler, first in first out). A "Connection: close" line in the head also closes.
    void queueResponse(std::string rawResponse, After after = After::KeepOpen);

    std::uint16_t port() const noexcept;
    bool isTls() const noexcept;
    /// "http(s)://127.0.0.1:<port><path>".
    std::string url(std::string_view path = "/") const;
    /// "http(s)://localhost:<port><path>".
    std::string localhostUrl(std::string_view path = "/") const;
    /// "127.0.0.1:<port>".
    std::string authority() const;

    /// Accepted TCP connections so far.
    std::size_t connectionCount() const;
    /// Connections that have ended (closed by either side).
    std::size_t closedConnectionCount() const;
    bool waitForClosedConnections(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    /// The reasons of the TLS handshakes that failed (for example because the client rejected
    /// the certificate), in order. A TLS alert in place of a connection's first request counts
    /// too, since TLS 1.3 clients report a rejected certificate that way. A client that checks
    /// the host name itself after the handshake (libcurl does) may instead close cleanly:
    /// then the connection just ends without a request.
    std::vector<std::string> tlsHandshakeErrors() const;
    /// Unexpected problems: handler exceptions and malformed requests.
    std::vector<std::string> errors() const;

    /// Stops accepting, releases every connection and joins all threads. Idempotent.
    void stop() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
