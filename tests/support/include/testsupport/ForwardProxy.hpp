#pragma once

#include "testsupport/Headers.hpp"
#include "testsupport/RecordsRequests.hpp"
#include "testsupport/TlsIdentity.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// One request as a ForwardProxy received it.
struct ProxiedRequest {
    /// 0-based index of the client's TCP connection to the proxy, in accept order.
    std::size_t connectionIndex = 0;
    std::string rawHead;
    std::string method;
    /// As sent: absolute-form ("http://127.0.0.1:8080/x") or, for CONNECT, "host:port".
    std::string target;
    std::string version;
    Headers headers;
    /// The origin the request names.
    std::string targetHost;
    std::uint16_t targetPort = 0;
    bool isConnect = false;
    /// The raw Proxy-Authorization value, and the user and password when it is Basic.
    std::optional<std::string> proxyAuthorization;
    std::optional<std::string> user;
    std::optional<std::string> password;
    /// The status the client got: the proxy's own (200 for an established tunnel, 400, 403,
    /// 407, 502) or the origin's; 0 when the connection was reset without answer.
    int status = 0;
};

/// A forward HTTP proxy on 127.0.0.1 (port chosen by the system) that forwards absolute-form
/// requests to loopback origins and tunnels CONNECT to loopback targets; any other target is
/// refused with 403 without being contacted. Optionally requires Basic credentials (407 with
/// Proxy-Authenticate when they are missing or wrong). Records every request.
///
/// Limits: a request body is read completely before it is forwarded (an
/// "Expect: 100-continue" client waits for its own time-out), only "http://" targets are
/// forwarded (HTTPS goes through CONNECT), and one origin connection is kept per client
/// connection.
/// Distinct objects: safe. Shared objects: safe.
class ForwardProxy : public RecordsRequests<ProxiedRequest> {
public:
    struct Credentials {
        std::string user;
        std::string password;
    };

    struct Options {
        /// Answer 407 unless a request carries these Basic credentials.
        std::optional<Credentials> credentials;
        /// Speak TLS to clients (an "https://" proxy) with this identity.
        std::optional<TlsServerOptions> tls;
    };

    /// An open proxy. @throws std::system_error.
    ForwardProxy();
    /// A proxy that answers 407 unless the request carries these Basic credentials.
    explicit ForwardProxy(Credentials required);
    /// @throws std::system_error, std::runtime_error (TLS setup).
    explicit ForwardProxy(Options options);
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    std::uint16_t port() const noexcept;
    /// "127.0.0.1".
    std::string host() const { return "127.0.0.1"; }
    /// "http://127.0.0.1:<port>" ("https://" with TLS), for CURLOPT_PROXY or http_proxy.
    std::string url() const;
    /// With TLS: the reasons of the client handshakes that failed, in order.
    std::vector<std::string> tlsHandshakeErrors() const;

    /// Accepted client connections so far.
    std::size_t connectionCount() const;

    /// While on, each request is answered by resetting its connection (after recording it).
    void setAbruptClose(bool on) noexcept;
    /// Cuts every open connection now (client sides, origin sides and tunnels).
    void closeAllConnections();

    /// Stops accepting, releases every connection and joins all threads. Idempotent.
    void stop() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
