#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace foundation::httpclient_core {

class HttpRequest;
class HttpResponse;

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
/// - authMethods (Any), proxyAuthMethods (Any): see AuthMethods; they matter only where
///   credentials exist (a URL's user information, a proxy's credentials).
/// - credentialsOnRedirect (false): the URL's credentials also go to the hosts a redirect
///   leads to (normally only the host of the URL gets them).
/// - expectContinue (false): a request whose body is large (over 1 MiB) or of unknown size
///   says "Expect: 100-continue" over HTTP/1.1 and waits up to expectContinueTimeout (1 s) for
///   the server's 100 Continue before it sends the body anyway; with libcurl before 8.7.0 a
///   PUT of any size does. A request that names Expect itself decides alone.
/// - postRedirects (Keep301 | Keep302): see PostRedirects.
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
/// port and numeric address, an empty set of authentication methods or one with bits outside
/// AuthMethods::Any, a set with no method this libcurl has, a negative expectContinueTimeout
/// or maxBodySize,
/// or a value outside its enumeration, and keeps the configuration
/// it had.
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
    static constexpr std::uint64_t MAX_COOKIE_FILE_SIZE = 64 * 1024 * 1024;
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

    const RetryPredicate& retryPredicate() const noexcept { return retryPredicate_; }
    ClientConfiguration& setRetryPredicate(RetryPredicate value) {
        retryPredicate_ = std::move(value);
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
    AuthMethods authMethods_ = AuthMethods::Any;
    AuthMethods proxyAuthMethods_ = AuthMethods::Any;
    bool credentialsOnRedirect_ = false;
    bool expectContinue_ = false;
    std::chrono::milliseconds expectContinueTimeout_{1000};
    PostRedirects postRedirects_ = PostRedirects::Keep301 | PostRedirects::Keep302;
    bool proxyTunnel_ = false;
    std::int64_t maxBodySize_ = 0;
    NetrcUse netrcUse_ = NetrcUse::Ignored;
    std::u16string netrcFile_;
};

}  // namespace foundation::httpclient_core
