#pragma once

#include <foundation/httpclient_core/RetryPolicy.hpp>
#include <foundation/httpclient_core/TraceObserver.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace foundation::httpclient_core {

class HttpRequest;
class HttpResponse;
class RequestObserver;

/// Which content codings a client asks for (Accept-Encoding) and undoes in response bodies.
enum class ContentDecoding : int {
    /// No Accept-Encoding is sent and bodies are delivered as they arrive.
    Off = 0,
    /// Every coding this libcurl can undo (gzip, deflate, br, zstd as built).
    AllSupported = 1,
    /// The codings of ClientConfiguration::contentEncodings(), in that order.
    Listed = 2,
};

/// The HTTP version a client asks for; a server that does not speak it gets HTTP/1.1.
enum class HttpVersionPreference : int {
    /// HTTP/1.1 only.
    Http1_1 = 0,
    /// HTTP/2 over TLS (offered through ALPN), HTTP/1.1 over plain connections.
    Http2OverTls = 1,
    /// HTTP/2 over TLS, and an upgrade to HTTP/2 asked for on plain connections.
    Http2 = 2,
    /// HTTP/1.0 only: every request is a "HTTP/1.0" one, and a connection serves one request
    /// unless the server keeps it alive.
    Http1_0 = 3,
    /// HTTP/2 from the first byte, also on plain connections (no upgrade): for servers known to
    /// speak it there (nginx's "listen ... http2" on a plain port). A plain server that does not
    /// speak HTTP/2 fails the request; over TLS it is the same as Http2.
    Http2PriorKnowledge = 4,
};

/// A TLS protocol version, as a lower or upper bound of the versions a client offers.
enum class TlsVersion : int {
    /// No bound of the configuration's own: TLS 1.1 at the lowest (the client never goes
    /// lower), and the newest the TLS library speaks at the highest.
    Default = 0,
    Tls1_1 = 1,
    Tls1_2 = 2,
    Tls1_3 = 3,
};

/// Which address family connections use.
enum class IpVersion : int { Any = 0, V4 = 1, V6 = 2 };

/// Where the completion handlers (and the body flush) of asynchronous requests run.
enum class HandlerThread : int {
    /// On the client's callback thread, one per I/O thread: a slow or blocking handler delays
    /// only the handlers after it, never a transfer.
    CallbackThread = 0,
    /// On the I/O thread that ran the transfer, as soon as it has ended: no hand-off to another
    /// thread and back. The thread drives no transfer while a handler runs, so a handler must
    /// not block: it stalls every transfer of that thread. A synchronous request made from such
    /// a handler runs on that thread too (stalling them for its length), and fails at once with
    /// HttpRequestFailedException instead of waiting when every handle of the client is in use,
    /// since the handles it would wait for may be held by the transfers it stalls.
    IOThread = 1,
};

/// Authentication methods the client may answer a server's (or a proxy's) challenge with,
/// using the credentials of the URL (or of the proxy): a set of bits, combined with |.
/// With Basic alone, the credentials go with the first request, unasked; with any other set
/// the first request goes without them (a request with a body sends none then: an empty
/// body under Content-Length: 0) and the challenge decides which of the set is used.
enum class AuthMethods : unsigned {
    Basic = 1U << 0,
    Digest = 1U << 1,
    /// SPNEGO (Kerberos), where this libcurl has GSS-API.
    Negotiate = 1U << 2,
    /// Where this libcurl has NTLM.
    Ntlm = 1U << 3,
    /// Every method above this libcurl has, the strongest the challenge offers.
    Any = Basic | Digest | Negotiate | Ntlm,
    /// Any but Basic, which sends the password as plain text.
    AnySafe = Digest | Negotiate | Ntlm,
};
constexpr AuthMethods operator|(AuthMethods a, AuthMethods b) noexcept {
    return static_cast<AuthMethods>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(AuthMethods set, AuthMethods method) noexcept {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(method)) ==
           static_cast<unsigned>(method);
}

/// Which redirects a POST follows as a POST, with its body; a POST answered with a redirect
/// that is not in the set goes on as a GET without a body. 307 and 308 always keep the method
/// and body. A set of bits, combined with |.
enum class PostRedirects : unsigned {
    /// Every redirect but 307 and 308 turns a POST into a GET (curl's and browsers' way).
    None = 0,
    Keep301 = 1U << 0,
    Keep302 = 1U << 1,
    Keep303 = 1U << 2,
    All = Keep301 | Keep302 | Keep303,
};
constexpr PostRedirects operator|(PostRedirects a, PostRedirects b) noexcept {
    return static_cast<PostRedirects>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(PostRedirects set, PostRedirects rule) noexcept {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(rule)) ==
           static_cast<unsigned>(rule);
}

/// The schemes a redirect may lead to, as curl's --proto-redir: a redirect to another fails
/// (CurlRuntimeException with CURLE_UNSUPPORTED_PROTOCOL) instead of being followed. A set of
/// bits, combined with |; it names one scheme at least.
enum class RedirectSchemes : unsigned {
    Http = 1U << 0,
    Https = 1U << 1,
    All = Http | Https,
};
constexpr RedirectSchemes operator|(RedirectSchemes a, RedirectSchemes b) noexcept {
    return static_cast<RedirectSchemes>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(RedirectSchemes set, RedirectSchemes scheme) noexcept {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(scheme)) ==
           static_cast<unsigned>(scheme);
}

/// Whether credentials come from a netrc file (the "machine ... login ... password ..." file of
/// FTP's and curl's tradition), for the host of each request, redirects included.
enum class NetrcUse : int {
    /// The file is not read (the default).
    Ignored = 0,
    /// The file's credentials for the host, unless the URL has credentials of its own; a URL
    /// with a user name and no password takes that user's password from the file.
    Optional = 1,
    /// The file's credentials for the host, in place of the URL's.
    Required = 2,
};

/// Connections to host:port go to address instead of where the name resolves to. The request
/// itself (Host header, TLS server name, certificate check) still names host. The host "*"
/// stands for every host (on that port) that no other override names.
struct HostAddressOverride {
    std::string host;
    std::uint16_t port = 0;
    /// A numeric IPv4 or IPv6 address ("127.0.0.1", "::1").
    std::string address;

    bool operator==(const HostAddressOverride& other) const {
        return host == other.host && port == other.port && address == other.address;
    }
};

/// Connections for requests to host:port go to targetHost:targetPort instead (as curl's
/// --connect-to HOST1:PORT1:HOST2:PORT2). The request itself (Host header, TLS server name,
/// certificate check) still names host. An empty host or a port 0 matches any; an empty
/// targetHost keeps the request's host, a targetPort 0 its port. The first rule that matches
/// a request decides.
struct ConnectToRule {
    std::string host;
    std::uint16_t port = 0;
    /// A host name or a numeric IPv4 or IPv6 address (without brackets).
    std::string targetHost;
    std::uint16_t targetPort = 0;

    bool operator==(const ConnectToRule& other) const {
        return host == other.host && port == other.port && targetHost == other.targetHost &&
               targetPort == other.targetPort;
    }
};

/// The settings of a client, or of one request. A value type: copy it, change it, hand it over.
///
/// - maxThreads (4): I/O threads for asynchronous requests, at least 1.
/// - maxRequestsPerThread (8): at least 1.
///   maxThreads × maxRequestsPerThread is the most transfers a client runs at once (its pool
///   of easy handles, and the connection limit of each I/O thread). Both are read only by a
///   client's constructor. Handles and threads are made as requests need them, never up front,
///   so large values cost nothing until they are used. The constructor refuses what cannot be
///   counted or made room for: 0; a product above std::numeric_limits<long>::max() (libcurl
///   takes connection limits as a long); a maxThreads above the executors a std::vector can
///   hold (2^60 - 1 on 64-bit Linux).
/// - followRedirects (true), maxRedirects (10): follow 3xx Location answers, at most this many
///   times; -1 for no limit.
/// - certificateFile (empty): a PEM file of trusted CAs; empty = the system trust store.
/// - connectTimeout (30 s): limit for connecting (0 = libcurl's default of 300 s).
/// - transferTimeout (0): limit for the whole transfer (0 = none).
/// - idleSpeed (1 B/s), idleTimeout (60 s): abort when slower than idleSpeed for idleTimeout
///   (0 = off).
///
/// - contentDecoding (Off), contentEncodings (empty): see ContentDecoding.
/// - clientCertificateFile, clientKeyFile, clientKeyPassphrase (empty): a PEM certificate and
///   its private key presented to servers that ask for one (mutual TLS); with no key file the
///   key is read from the certificate file.
/// - certificateDirectory (empty): a directory of trusted CA certificates in OpenSSL's hashed
///   layout (c_rehash); with certificateFile it decides alone, together with it when both are
///   set.
/// - httpVersion (Http2OverTls), ipVersion (Any).
/// - maxReceiveSpeed, maxSendSpeed (0 = unlimited): bytes per second, averaged by libcurl.
/// - hostAddressOverrides (none): see HostAddressOverride.
/// - handlerThread (CallbackThread): see HandlerThread. A request's own configuration decides
///   for that request.
/// - insecureSkipCertificateVerification (false): accept any server certificate and host name.
///   A client logs a warning the first time such a configuration is accepted.
/// - keepCookies (false), cookieFile (empty): a cookie store for the client's requests,
///   loaded from and saved to a Netscape cookie file when one is named (which keeps cookies
///   too). discardSessionCookies (false): the cookies of the file without an expiry date are
///   left out when it is loaded (a new session); it needs a cookieFile. The client's
///   constructor and setClientConfiguration decide them: a change makes a new jar (the one in
///   force is saved to its file first) that every request started after it uses, while the
///   requests already running finish on the old one. A request's own configuration cannot
///   change them: the client's jar serves it.
///
/// - retryPolicy (off): when a failed request is made again, see RetryPolicy. The client's
///   applies to every request without a configuration of its own; a request's own decides
///   for it.
/// - requestObserver (none): told of every request's events, see RequestObserver; a request's
///   own configuration names the observer of that request (or none).
///
/// Limits a host sets on a client (0: none), which setClientConfiguration changes at any time;
/// a request's own configuration cannot (its values are ignored):
/// - maxRequestsInFlight (0): the most requests the client runs at once, synchronous and
///   asynchronous together. The rest wait in the order they were made (an asynchronous one in
///   a queue, its makeAsyncRequest returning at once; a synchronous caller blocked); a queued
///   asynchronous request that is cancelled has its handler called once. A request is in
///   flight from when its transfer starts until the transfer has ended, before its handler
///   runs. maxThreads × maxRequestsPerThread stays the bound above any value.
/// - maxRequestsPerHost (0): the most requests the client runs at once to one host (the host
///   name and port of the request's URL, as libcurl counts connections; a redirect to another
///   host counts against the first), on both roads together: over HTTP/1.x each holds a
///   connection of its own, so this is the most connections busy with one host across the
///   client's I/O threads and synchronous callers. Connections kept open between requests
///   (keep-alive) are not counted. A request to a host at its limit waits without holding up
///   those to other hosts.
/// A lowered limit lets the requests already running finish; a raised one starts waiting
/// requests at once. With either limit set, requests that wait start in the order they were
/// made, synchronous and asynchronous alike (without limits, asynchronous requests waiting for
/// a handle come first). A synchronous request made from a handler on the I/O thread
/// (HandlerThread::IOThread) fails at once with HttpRequestFailedException rather than wait
/// at a limit.
///
/// HSTS (RFC 6797), off by default, for the client's constructor and setClientConfiguration
/// (a request's own configuration cannot change it):
/// - keepHsts (false), hstsFile (empty): with either, the client keeps an HSTS cache: once an
///   https answer of a host (a name, not an address) has carried Strict-Transport-Security,
///   every request of the client to that host (and its subdomains, with includeSubDomains)
///   goes over https, its URL's http:// turned into https:// before anything is sent,
///   redirects included, until the entry expires or the host sends max-age=0. With hstsFile
///   the cache is read from that file (curl's HSTS cache format) when the setting is taken,
///   and written back to it on HttpClient::saveHsts(), when the setting changes and when the
///   client is destroyed, by the rules of the cookie file (a missing file is an empty cache;
///   one that exists but cannot be read, a FIFO, a socket or one over MAX_HSTS_FILE_SIZE is
///   refused; a regular file is replaced whole, a FIFO or device written into).
///
/// How connections are made and what they offer:
/// - connectToRules (none): see ConnectToRule. They come before hostAddressOverrides, whose
///   address also serves a rule whose target is that override's host and port.
/// - unixSocketPath (empty): every connection goes to this Unix domain socket (a path of at most
///   107 bytes) instead of the URL's host and port, which still name the request; proxies are
///   not used then (they are reached over TCP).
/// - networkInterface (empty): the local end connections are made from: an interface name
///   ("if!eth0" for an interface only), a local address, or "host!name" for the address of a
///   host name.
/// - tcpKeepAlive (0 = off): TCP keep-alive probes on idle connections, the first after this
///   long and then at this interval (1 to 32767 s, Linux's bounds).
/// - pathAsIs (false): send the URL's path as given, "/../" and "/./" included, where it is
///   otherwise resolved first.
/// - haproxyProtocol (false): open every connection with a PROXY protocol v1 line that names
///   the client's address, for a server behind a load balancer that expects one.
/// - tlsVersionMin, tlsVersionMax (Default): see TlsVersion; a maximum below the minimum is
///   refused.
/// - alpn (true): offer the application protocols in the TLS handshake (ALPN). Without it a TLS
///   connection cannot agree on HTTP/2 and speaks HTTP/1.1, for servers that mishandle it.
/// - pinnedPublicKeyFile, pinnedPublicKeySha256 (none): public-key pinning. The server's public
///   key must be the one of the file (PEM or DER, read when the configuration is taken, like
///   the other TLS files) or one whose SHA-256 digest is in the list (base64, as curl's
///   "sha256//" pins); otherwise the handshake fails with CURLE_SSL_PINNEDPUBKEYNOTMATCH (90).
///   Checked also with insecureSkipCertificateVerification.
/// - proxyCertificateFile (empty), proxyInsecureSkipCertificateVerification (false): for
///   proxies reached over TLS ("https://" proxies), a PEM file of the CAs trusted to vouch for
///   them in place of the system store (read when the configuration is taken), or no
///   verification of them at all. The servers behind them are verified by the settings above.
/// - proxyHttp10 (false): talk HTTP/1.0 to HTTP proxies (also for CONNECT).
/// - awsSigV4 (empty): sign requests with AWS Signature Version 4, as curl's --aws-sigv4
///   "provider1[:provider2[:region[:service]]]"; the key and secret are the URL's user name and
///   password. Region and service default to the URL's host name's parts.
/// - traceObserver (none): see TraceObserver.
///
/// - authMethods (Any), proxyAuthMethods (Any): see AuthMethods; they matter only where
///   credentials exist (a URL's user information, a proxy's credentials).
/// - credentialsOnRedirect (false): the URL's credentials also go to the hosts a redirect
///   leads to (normally only the host of the URL gets them).
/// - expectContinue (false): a request whose body is large (over 1 MiB) or of unknown size
///   says "Expect: 100-continue" over HTTP/1.1 and waits up to expectContinueTimeout (1 s) for
///   the server's 100 Continue before it sends the body anyway; with libcurl before 8.7.0 a
///   PUT of any size does. A request that names Expect itself decides alone.
/// - postRedirects (Keep301 | Keep302): see PostRedirects.
/// - redirectSchemes (All): see RedirectSchemes; a client refuses a set with no scheme or with
///   bits outside All.
/// - netrcUse (Ignored), netrcFile (empty: .netrc in the home folder): see NetrcUse. The file
///   is read for each request that needs it, by libcurl; one that cannot be read gives no
///   credentials.
/// - maxBodySize (0 = no limit): a response whose head announces a longer body fails at once
///   (CurlRuntimeException, CURLE_FILESIZE_EXCEEDED) before any of it is read; libcurl 8.4 and
///   later also stop a body of unknown length once it grows past the limit.
/// - proxyTunnel (false): a request through an HTTP proxy goes through a tunnel that the proxy
///   opens with CONNECT also for an http:// URL (an https:// URL always does); the proxy then
///   sees neither the request nor its response.
///
/// A client refuses (std::invalid_argument naming the setting) a configuration with
/// maxRedirects below -1, a negative idleSpeed, speed limit or time-out, a path setting that
/// is not a valid path, an encoding this libcurl cannot undo, a client key without its
/// certificate, discardSessionCookies without a cookieFile, an override that is not a host,
/// port and numeric address, a retry policy RetryPolicy names as refused, an empty set of
/// authentication methods or one with bits outside AuthMethods::Any, a set with no method this
/// libcurl has, a negative expectContinueTimeout or maxBodySize, or a value outside its
/// enumeration, and keeps the configuration it had. It also refuses a connect-to rule whose
/// fields are no host or address, a Unix socket path that is too long, a network interface
/// with controls or blanks or an empty name after "if!" or "host!", a keep-alive time outside
/// its bounds, a TLS maximum below the minimum, a pin that is no base64 SHA-256 digest, an
/// awsSigV4 that is not that form, and Http2PriorKnowledge from a libcurl without HTTP/2.
/// Distinct objects: safe. Shared objects: safe for const access.
class ClientConfiguration {
public:
    /// Decides whether a failed attempt should be repeated; carried for consumers that retry.
    using RetryPredicate = std::function<bool(const HttpRequest&, const HttpResponse&,
                                              const std::exception_ptr&, int attempt)>;

    /// Once the largest maxThreads a client accepted; no longer a bound (see above). A value
    /// clamped to it, with maxRequestsPerThread clamped to the other, is still accepted.
    [[deprecated(
        "no longer a bound: maxThreads x maxRequestsPerThread up to the largest long "
        "is accepted")]] static constexpr std::uint64_t MAX_THREADS_LIMIT = 1024;
    /// Once the largest maxRequestsPerThread a client accepted; no longer a bound.
    [[deprecated(
        "no longer a bound: maxThreads x maxRequestsPerThread up to the largest long "
        "is accepted")]] static constexpr std::uint64_t MAX_REQUESTS_PER_THREAD_LIMIT = 65536;

    ClientConfiguration() = default;

    std::uint64_t maxThreads() const noexcept { return maxThreads_; }
    ClientConfiguration& setMaxThreads(std::uint64_t value) noexcept {
        maxThreads_ = value;
        return *this;
    }
    std::uint64_t maxRequestsPerThread() const noexcept { return maxRequestsPerThread_; }
    ClientConfiguration& setMaxRequestsPerThread(std::uint64_t value) noexcept {
        maxRequestsPerThread_ = value;
        return *this;
    }
    bool followRedirects() const noexcept { return followRedirects_; }
    ClientConfiguration& setFollowRedirects(bool value) noexcept {
        followRedirects_ = value;
        return *this;
    }
    long maxRedirects() const noexcept { return maxRedirects_; }
    ClientConfiguration& setMaxRedirects(long value) noexcept {
        maxRedirects_ = value;
        return *this;
    }
    /// UTF-16 path of a PEM CA file; when set, it alone decides which servers are trusted.
    const std::u16string& certificateFile() const noexcept { return certificateFile_; }
    ClientConfiguration& setCertificateFile(std::u16string value) {
        certificateFile_ = std::move(value);
        return *this;
    }
    /// Convenience for a UTF-8 path. @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setCertificateFileUtf8(const std::string& path);

    std::chrono::milliseconds connectTimeout() const noexcept { return connectTimeout_; }
    ClientConfiguration& setConnectTimeout(std::chrono::milliseconds value) noexcept {
        connectTimeout_ = value;
        return *this;
    }
    std::chrono::milliseconds transferTimeout() const noexcept { return transferTimeout_; }
    ClientConfiguration& setTransferTimeout(std::chrono::milliseconds value) noexcept {
        transferTimeout_ = value;
        return *this;
    }
    /// Bytes per second below which a transfer counts as stalled.
    long idleSpeed() const noexcept { return idleSpeed_; }
    ClientConfiguration& setIdleSpeed(long bytesPerSecond) noexcept {
        idleSpeed_ = bytesPerSecond;
        return *this;
    }
    /// How long a transfer may stay below idleSpeed; whole seconds count.
    std::chrono::milliseconds idleTimeout() const noexcept { return idleTimeout_; }
    ClientConfiguration& setIdleTimeout(std::chrono::milliseconds value) noexcept {
        idleTimeout_ = value;
        return *this;
    }
    ContentDecoding contentDecoding() const noexcept { return contentDecoding_; }
    ClientConfiguration& setContentDecoding(ContentDecoding value) noexcept {
        contentDecoding_ = value;
        return *this;
    }
    /// The codings asked for with ContentDecoding::Listed ("gzip", "br", ...).
    const std::vector<std::string>& contentEncodings() const noexcept { return contentEncodings_; }
    /// Sets the list and contentDecoding to Listed.
    ClientConfiguration& setContentEncodings(std::vector<std::string> value) {
        contentEncodings_ = std::move(value);
        contentDecoding_ = ContentDecoding::Listed;
        return *this;
    }

    const std::u16string& clientCertificateFile() const noexcept { return clientCertificateFile_; }
    ClientConfiguration& setClientCertificateFile(std::u16string value) {
        clientCertificateFile_ = std::move(value);
        return *this;
    }
    const std::u16string& clientKeyFile() const noexcept { return clientKeyFile_; }
    ClientConfiguration& setClientKeyFile(std::u16string value) {
        clientKeyFile_ = std::move(value);
        return *this;
    }
    const std::string& clientKeyPassphrase() const noexcept { return clientKeyPassphrase_; }
    ClientConfiguration& setClientKeyPassphrase(std::string value) {
        clientKeyPassphrase_ = std::move(value);
        return *this;
    }
    /// All three at once, from UTF-8 paths. @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setClientCertificateUtf8(const std::string& certificatePath,
                                                  const std::string& keyPath = {},
                                                  std::string passphrase = {});

    const std::u16string& certificateDirectory() const noexcept { return certificateDirectory_; }
    ClientConfiguration& setCertificateDirectory(std::u16string value) {
        certificateDirectory_ = std::move(value);
        return *this;
    }
    /// @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setCertificateDirectoryUtf8(const std::string& path);

    HttpVersionPreference httpVersion() const noexcept { return httpVersion_; }
    ClientConfiguration& setHttpVersion(HttpVersionPreference value) noexcept {
        httpVersion_ = value;
        return *this;
    }
    IpVersion ipVersion() const noexcept { return ipVersion_; }
    ClientConfiguration& setIpVersion(IpVersion value) noexcept {
        ipVersion_ = value;
        return *this;
    }

    std::int64_t maxReceiveSpeed() const noexcept { return maxReceiveSpeed_; }
    ClientConfiguration& setMaxReceiveSpeed(std::int64_t bytesPerSecond) noexcept {
        maxReceiveSpeed_ = bytesPerSecond;
        return *this;
    }
    std::int64_t maxSendSpeed() const noexcept { return maxSendSpeed_; }
    ClientConfiguration& setMaxSendSpeed(std::int64_t bytesPerSecond) noexcept {
        maxSendSpeed_ = bytesPerSecond;
        return *this;
    }

    const std::vector<HostAddressOverride>& hostAddressOverrides() const noexcept {
        return hostAddressOverrides_;
    }
    ClientConfiguration& setHostAddressOverrides(std::vector<HostAddressOverride> value) {
        hostAddressOverrides_ = std::move(value);
        return *this;
    }
    ClientConfiguration& addHostAddressOverride(std::string host, std::uint16_t port,
                                                std::string address) {
        hostAddressOverrides_.push_back({std::move(host), port, std::move(address)});
        return *this;
    }

    HandlerThread handlerThread() const noexcept { return handlerThread_; }
    ClientConfiguration& setHandlerThread(HandlerThread value) noexcept {
        handlerThread_ = value;
        return *this;
    }

    bool insecureSkipCertificateVerification() const noexcept { return insecure_; }
    /// Turns certificate and host-name verification off: anyone on the path can then read and
    /// change the traffic. For test servers only.
    ClientConfiguration& setInsecureSkipCertificateVerification(bool value) noexcept {
        insecure_ = value;
        return *this;
    }

    /// Whether the client keeps cookies: keepCookies set, or a cookieFile named.
    bool keepsCookies() const noexcept { return keepCookies_ || !cookieFile_.empty(); }
    ClientConfiguration& setKeepCookies(bool value) noexcept {
        keepCookies_ = value;
        return *this;
    }
    /// The largest cookie file a client reads (64 MiB: far more than any jar holds); a larger
    /// one is refused like one that cannot be read.
    static constexpr std::uint64_t MAX_COOKIE_FILE_SIZE = 64ULL * 1024 * 1024;
    /// The cookie file. Read when the client takes the setting: a regular file is read, one
    /// that does not exist is an empty jar, a character device is read as it is at that moment
    /// (/dev/null: an empty jar); a FIFO, a socket, a block device, a directory, a file that
    /// cannot be read or one larger than MAX_COOKIE_FILE_SIZE is refused
    /// (std::invalid_argument). Saved whole: a symbolic link is followed (the link stays), a
    /// regular file is replaced at once (with its mode; a new one is its owner's alone), a FIFO
    /// that has a reader or a character device is written into and stays what it is. Nothing
    /// waits for ever: a FIFO without a reader fails the save ("no reader").
    const std::u16string& cookieFile() const noexcept { return cookieFile_; }
    ClientConfiguration& setCookieFile(std::u16string value) {
        cookieFile_ = std::move(value);
        return *this;
    }
    /// @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setCookieFileUtf8(const std::string& path);
    /// Whether the session cookies of the cookie file are dropped when it is loaded.
    bool discardsSessionCookies() const noexcept { return discardSessionCookies_; }
    ClientConfiguration& setDiscardSessionCookies(bool value) noexcept {
        discardSessionCookies_ = value;
        return *this;
    }

    AuthMethods authMethods() const noexcept { return authMethods_; }
    ClientConfiguration& setAuthMethods(AuthMethods value) noexcept {
        authMethods_ = value;
        return *this;
    }
    AuthMethods proxyAuthMethods() const noexcept { return proxyAuthMethods_; }
    ClientConfiguration& setProxyAuthMethods(AuthMethods value) noexcept {
        proxyAuthMethods_ = value;
        return *this;
    }
    bool credentialsOnRedirect() const noexcept { return credentialsOnRedirect_; }
    /// Sends the credentials to whatever host a redirect names: only for a chain of hosts that
    /// are all trusted with them.
    ClientConfiguration& setCredentialsOnRedirect(bool value) noexcept {
        credentialsOnRedirect_ = value;
        return *this;
    }
    bool expectContinue() const noexcept { return expectContinue_; }
    ClientConfiguration& setExpectContinue(bool value) noexcept {
        expectContinue_ = value;
        return *this;
    }
    std::chrono::milliseconds expectContinueTimeout() const noexcept {
        return expectContinueTimeout_;
    }
    ClientConfiguration& setExpectContinueTimeout(std::chrono::milliseconds value) noexcept {
        expectContinueTimeout_ = value;
        return *this;
    }
    RedirectSchemes redirectSchemes() const noexcept { return redirectSchemes_; }
    ClientConfiguration& setRedirectSchemes(RedirectSchemes value) noexcept {
        redirectSchemes_ = value;
        return *this;
    }
    PostRedirects postRedirects() const noexcept { return postRedirects_; }
    ClientConfiguration& setPostRedirects(PostRedirects value) noexcept {
        postRedirects_ = value;
        return *this;
    }

    NetrcUse netrcUse() const noexcept { return netrcUse_; }
    ClientConfiguration& setNetrcUse(NetrcUse value) noexcept {
        netrcUse_ = value;
        return *this;
    }
    const std::u16string& netrcFile() const noexcept { return netrcFile_; }
    ClientConfiguration& setNetrcFile(std::u16string value) {
        netrcFile_ = std::move(value);
        return *this;
    }
    /// @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setNetrcFileUtf8(const std::string& path);

    std::int64_t maxBodySize() const noexcept { return maxBodySize_; }
    ClientConfiguration& setMaxBodySize(std::int64_t bytes) noexcept {
        maxBodySize_ = bytes;
        return *this;
    }

    bool proxyTunnel() const noexcept { return proxyTunnel_; }
    ClientConfiguration& setProxyTunnel(bool value) noexcept {
        proxyTunnel_ = value;
        return *this;
    }

    // How connections are made and what they offer (see the list above).

    const std::vector<ConnectToRule>& connectToRules() const noexcept { return connectToRules_; }
    ClientConfiguration& setConnectToRules(std::vector<ConnectToRule> value) {
        connectToRules_ = std::move(value);
        return *this;
    }
    ClientConfiguration& addConnectToRule(ConnectToRule rule) {
        connectToRules_.push_back(std::move(rule));
        return *this;
    }

    const std::u16string& unixSocketPath() const noexcept { return unixSocketPath_; }
    ClientConfiguration& setUnixSocketPath(std::u16string value) {
        unixSocketPath_ = std::move(value);
        return *this;
    }
    /// @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setUnixSocketPathUtf8(const std::string& path);

    const std::string& networkInterface() const noexcept { return networkInterface_; }
    ClientConfiguration& setNetworkInterface(std::string value) {
        networkInterface_ = std::move(value);
        return *this;
    }

    std::chrono::seconds tcpKeepAlive() const noexcept { return tcpKeepAlive_; }
    ClientConfiguration& setTcpKeepAlive(std::chrono::seconds idle) noexcept {
        tcpKeepAlive_ = idle;
        return *this;
    }

    bool pathAsIs() const noexcept { return pathAsIs_; }
    ClientConfiguration& setPathAsIs(bool value) noexcept {
        pathAsIs_ = value;
        return *this;
    }

    bool haproxyProtocol() const noexcept { return haproxyProtocol_; }
    ClientConfiguration& setHaproxyProtocol(bool value) noexcept {
        haproxyProtocol_ = value;
        return *this;
    }

    TlsVersion tlsVersionMin() const noexcept { return tlsVersionMin_; }
    ClientConfiguration& setTlsVersionMin(TlsVersion value) noexcept {
        tlsVersionMin_ = value;
        return *this;
    }
    TlsVersion tlsVersionMax() const noexcept { return tlsVersionMax_; }
    ClientConfiguration& setTlsVersionMax(TlsVersion value) noexcept {
        tlsVersionMax_ = value;
        return *this;
    }

    bool alpn() const noexcept { return alpn_; }
    ClientConfiguration& setAlpn(bool value) noexcept {
        alpn_ = value;
        return *this;
    }

    const std::u16string& pinnedPublicKeyFile() const noexcept { return pinnedPublicKeyFile_; }
    ClientConfiguration& setPinnedPublicKeyFile(std::u16string value) {
        pinnedPublicKeyFile_ = std::move(value);
        return *this;
    }
    /// @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setPinnedPublicKeyFileUtf8(const std::string& path);
    /// Base64 SHA-256 digests of public keys (each 44 characters, as after curl's "sha256//").
    const std::vector<std::string>& pinnedPublicKeySha256() const noexcept {
        return pinnedPublicKeySha256_;
    }
    ClientConfiguration& setPinnedPublicKeySha256(std::vector<std::string> value) {
        pinnedPublicKeySha256_ = std::move(value);
        return *this;
    }

    const std::u16string& proxyCertificateFile() const noexcept { return proxyCertificateFile_; }
    ClientConfiguration& setProxyCertificateFile(std::u16string value) {
        proxyCertificateFile_ = std::move(value);
        return *this;
    }
    /// @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setProxyCertificateFileUtf8(const std::string& path);
    bool proxyInsecureSkipCertificateVerification() const noexcept { return proxyInsecure_; }
    /// Turns verification of TLS proxies off: anyone on the path to the proxy can then read
    /// and change what goes through it (unless the server behind it is reached over TLS too).
    ClientConfiguration& setProxyInsecureSkipCertificateVerification(bool value) noexcept {
        proxyInsecure_ = value;
        return *this;
    }

    bool proxyHttp10() const noexcept { return proxyHttp10_; }
    ClientConfiguration& setProxyHttp10(bool value) noexcept {
        proxyHttp10_ = value;
        return *this;
    }

    const std::string& awsSigV4() const noexcept { return awsSigV4_; }
    ClientConfiguration& setAwsSigV4(std::string value) {
        awsSigV4_ = std::move(value);
        return *this;
    }

    const TraceObserver& traceObserver() const noexcept { return traceObserver_; }
    ClientConfiguration& setTraceObserver(TraceObserver value) {
        traceObserver_ = std::move(value);
        return *this;
    }

    // HSTS (see above).
    /// Whether the client keeps an HSTS cache: keepHsts set, or an hstsFile named.
    bool keepsHsts() const noexcept { return keepHsts_ || !hstsFile_.empty(); }
    ClientConfiguration& setKeepHsts(bool value) noexcept {
        keepHsts_ = value;
        return *this;
    }
    /// The largest HSTS file a client reads (16 MiB: a line per host).
    static constexpr std::uint64_t MAX_HSTS_FILE_SIZE = 16ULL * 1024 * 1024;
    const std::u16string& hstsFile() const noexcept { return hstsFile_; }
    ClientConfiguration& setHstsFile(std::u16string value) {
        hstsFile_ = std::move(value);
        return *this;
    }
    /// @throws std::invalid_argument for invalid UTF-8.
    ClientConfiguration& setHstsFileUtf8(const std::string& path);

    // Limits a host sets (see above).
    std::uint64_t maxRequestsInFlight() const noexcept { return maxRequestsInFlight_; }
    ClientConfiguration& setMaxRequestsInFlight(std::uint64_t requests) noexcept {
        maxRequestsInFlight_ = requests;
        return *this;
    }
    std::uint64_t maxRequestsPerHost() const noexcept { return maxRequestsPerHost_; }
    ClientConfiguration& setMaxRequestsPerHost(std::uint64_t requests) noexcept {
        maxRequestsPerHost_ = requests;
        return *this;
    }

    /// Carried for consumers that decide about repeats themselves; the client never calls it
    /// (its own repeats follow retryPolicy()).
    const RetryPredicate& retryPredicate() const noexcept { return retryPredicate_; }
    ClientConfiguration& setRetryPredicate(RetryPredicate value) {
        retryPredicate_ = std::move(value);
        return *this;
    }

    // Repeats and the view into requests.

    const RetryPolicy& retryPolicy() const noexcept { return retryPolicy_; }
    ClientConfiguration& setRetryPolicy(RetryPolicy value) noexcept {
        retryPolicy_ = value;
        return *this;
    }
    const std::shared_ptr<RequestObserver>& requestObserver() const noexcept {
        return requestObserver_;
    }
    ClientConfiguration& setRequestObserver(std::shared_ptr<RequestObserver> value) noexcept {
        requestObserver_ = std::move(value);
        return *this;
    }

private:
    std::uint64_t maxThreads_ = 4;
    std::uint64_t maxRequestsPerThread_ = 8;
    bool followRedirects_ = true;
    long maxRedirects_ = 10;
    std::u16string certificateFile_;
    std::chrono::milliseconds connectTimeout_{30'000};
    std::chrono::milliseconds transferTimeout_{0};
    long idleSpeed_ = 1;
    std::chrono::milliseconds idleTimeout_{60'000};
    RetryPredicate retryPredicate_;
    ContentDecoding contentDecoding_ = ContentDecoding::Off;
    std::vector<std::string> contentEncodings_;
    std::u16string clientCertificateFile_;
    std::u16string clientKeyFile_;
    std::string clientKeyPassphrase_;
    std::u16string certificateDirectory_;
    HttpVersionPreference httpVersion_ = HttpVersionPreference::Http2OverTls;
    IpVersion ipVersion_ = IpVersion::Any;
    std::int64_t maxReceiveSpeed_ = 0;
    std::int64_t maxSendSpeed_ = 0;
    std::vector<HostAddressOverride> hostAddressOverrides_;
    HandlerThread handlerThread_ = HandlerThread::CallbackThread;
    bool insecure_ = false;
    bool keepCookies_ = false;
    std::u16string cookieFile_;
    bool discardSessionCookies_ = false;
    // Repeats and the view into requests.
    RetryPolicy retryPolicy_;
    std::shared_ptr<RequestObserver> requestObserver_;
    // HSTS.
    bool keepHsts_ = false;
    std::u16string hstsFile_;
    // Limits a host sets.
    std::uint64_t maxRequestsInFlight_ = 0;
    std::uint64_t maxRequestsPerHost_ = 0;
    // How connections are made and what they offer.
    std::vector<ConnectToRule> connectToRules_;
    std::u16string unixSocketPath_;
    std::string networkInterface_;
    std::chrono::seconds tcpKeepAlive_{0};
    bool pathAsIs_ = false;
    bool haproxyProtocol_ = false;
    TlsVersion tlsVersionMin_ = TlsVersion::Default;
    TlsVersion tlsVersionMax_ = TlsVersion::Default;
    bool alpn_ = true;
    std::u16string pinnedPublicKeyFile_;
    std::vector<std::string> pinnedPublicKeySha256_;
    std::u16string proxyCertificateFile_;
    bool proxyInsecure_ = false;
    bool proxyHttp10_ = false;
    std::string awsSigV4_;
    TraceObserver traceObserver_;
    AuthMethods authMethods_ = AuthMethods::Any;
    AuthMethods proxyAuthMethods_ = AuthMethods::Any;
    bool credentialsOnRedirect_ = false;
    bool expectContinue_ = false;
    std::chrono::milliseconds expectContinueTimeout_{1000};
    PostRedirects postRedirects_ = PostRedirects::Keep301 | PostRedirects::Keep302;
    RedirectSchemes redirectSchemes_ = RedirectSchemes::All;
    bool proxyTunnel_ = false;
    std::int64_t maxBodySize_ = 0;
    NetrcUse netrcUse_ = NetrcUse::Ignored;
    std::u16string netrcFile_;
};

}  // namespace foundation::httpclient_core
