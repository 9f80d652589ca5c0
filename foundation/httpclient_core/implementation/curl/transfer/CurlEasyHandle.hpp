#pragma once

#include "curl/common/CurlErrors.hpp"
#include "curl/common/FaultInjection.hpp"
#include "curl/common/TransferTrace.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace foundation::httpclient_core {
class ClientConfiguration;
class HttpRequest;
class HttpResponse;
}  // namespace foundation::httpclient_core

namespace foundation::certificates {
class TrustStore;
}  // namespace foundation::certificates

namespace foundation::httpclient_core::curl {

class CookieJar;
class CookieSnapshot;
class HstsEngine;
class OpenSockets;
class RequestAttempts;
class TlsMaterial;
struct HostLoad;

class CurlEasyHandle;

/// Cleans up an easy handle (curl_easy_cleanup).
struct EasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
/// Frees a whole header list (curl_slist_free_all).
struct HeaderListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

/// Does nothing for CURLE_OK; otherwise throws CurlRuntimeException with the handle's
/// error-buffer text.
/// @throws CurlRuntimeException
void throwIfFailed(CurlEasyHandle& handle, CURLcode code);

/// Where the header callback of a transfer writes (its user data), and whether the last
/// response head it saw was complete: a server that closes inside a head's header lines
/// leaves libcurl reporting success for a response it never finished receiving.
struct ResponseHead {
    HttpResponse* response = nullptr;
    bool complete = false;
    /// The header lines of the last response head, each ended by a line feed, as they arrived:
    /// made into the response's header entries once the transfer is over (takeHeaderLines),
    /// so that the thread driving transfers only keeps the bytes.
    std::string lines{};
    /// The Content-Length the last head announced (0 when none or not a plain number).
    std::size_t announcedLength = 0;
    /// Set while a redirect may still turn the request into a plain GET without its body's
    /// headers (libcurl does that for the method, but keeps a custom method and the header
    /// list); the handle is where the header callback changes the options.
    const HttpRequest* continueAsGetRequest = nullptr;
    /// The redirect codes that do so, as bits: 1 << (code - 301) for 301, 302 and 303.
    unsigned continueAsGetOn = 0;
    CurlEasyHandle* handle = nullptr;
    /// The request whose response-head callback sees every head; null when it has none.
    const HttpRequest* headObserver = nullptr;
    /// The request whose transaction-report callback learns how the transfer ended; null when
    /// it has none.
    const HttpRequest* reportObserver = nullptr;
    /// Whether the transfer's end must go through observedOutcome().
    bool observed() const noexcept { return headObserver != nullptr || reportObserver != nullptr; }
    /// With a head observer: the bytes of the head (or trailers) arriving, as received.
    std::string raw{};
    /// The status code of the head in raw.
    int rawStatus = 0;
    /// Whether raw holds trailers: lines that came after a complete head.
    bool observedTrailers = false;
    /// Whether the observer asked to stop the transfer: the write error that follows is then
    /// a cancellation.
    bool stoppedByObserver = false;
    /// Set by a Set-Cookie in any head of the transfer (an interim or redirected response's
    /// too): the handle's cookie engine then has something for the jar (CookieEngine.hpp).
    bool cookiesReceived = false;
    /// Set when the head's response will be made again (RequestAttempts): its body is read
    /// and dropped instead of written.
    bool discardBody = false;
};

/// What the configuration on a handle decides for the request that request setup puts on it
/// (set by applyConfiguration, with the client's defaults or a request's own configuration).
struct HandlePolicy {
    /// CURLAUTH_* bits for the URL's credentials and for a proxy's.
    unsigned long serverAuth = CURLAUTH_ANY;
    unsigned long proxyAuth = CURLAUTH_ANY;
    /// Whether credentials may come from a netrc file.
    bool netrc = false;
    /// Whether libcurl may add "Expect: 100-continue" to an upload.
    bool expectContinue = false;
    /// ClientConfiguration::postRedirects() as its bits.
    unsigned postRedirects = 0;
};

/// Where a handle's own libcurl cookie engine stands with respect to the client's jar
/// (CookieEngine.hpp). libcurl keeps the engine across curl_easy_reset, and so does this.
struct CookieEngineState {
    /// The jar of the cookie setting the handle serves; null when it keeps no cookies.
    std::shared_ptr<CookieJar> jar;
    /// The generation of the jar the engine holds; null when it holds none of it (or it is not
    /// known what it holds).
    std::shared_ptr<const CookieSnapshot> given;
    /// Whether libcurl's cookie engine runs on the handle.
    bool on = false;
    /// Whether the handle's trace is on: an engine being given the jar stays out of it.
    bool verbose = false;
};

/// What the read and seek callbacks of a transfer work on (their user data): the request whose
/// body is sent, where its stream started, and the length the body is framed with, which the
/// read callback never reads past.
struct RequestBody {
    const HttpRequest* request = nullptr;
    /// The stream position the body starts at; a rewind (offset 0) returns here.
    long long start = 0;
    /// The Content-Length the body goes out under; -1 when chunked.
    curl_off_t limit = -1;
    /// Bytes handed to libcurl since the start.
    curl_off_t sent = 0;
    /// Whether the body goes out chunk-encoded over HTTP/1.1.
    bool chunked = false;
    /// Bytes handed to libcurl over the whole transfer, each repeat after a rewind included:
    /// the body bytes sent, which libcurl's own upload counter gives for the last request only
    /// and with the chunk framing.
    curl_off_t handedOut = 0;
    /// What the chunked coding adds to those bytes on an HTTP/1.1 wire: libcurl (7.88 and 8.x
    /// alike) frames each read as one chunk, "<hex length>\r\n" and "\r\n" around it, and
    /// ends each sending of the body with "0\r\n\r\n".
    curl_off_t chunkFraming = 0;
    /// The request's attempts, told when the body has been handed over whole; null without.
    RequestAttempts* attempts = nullptr;
};

/// One libcurl easy handle with the memory libcurl writes into while it works: the error
/// buffer (registered as CURLOPT_ERRORBUFFER for every transfer) and the request header list.
///
/// Neither copyable nor movable: libcurl holds the address of the error buffer.
/// Used by one thread at a time (whoever holds its lease).
/// Distinct objects: safe. Shared objects: unsafe.
class CurlEasyHandle {
public:
    /// @throws std::bad_alloc when curl_easy_init fails; CurlRuntimeException when the error
    ///         buffer cannot be registered.
    CurlEasyHandle();
    ~CurlEasyHandle();
    CurlEasyHandle(const CurlEasyHandle&) = delete;
    CurlEasyHandle& operator=(const CurlEasyHandle&) = delete;

    CURL* get() const noexcept { return handle_.get(); }

    /// The error buffer's text up to its first zero byte.
    std::string errorText() const;

    /// Frees the header list and clears every option (curl_easy_reset keeps live connections
    /// and caches), then registers the error buffer again.
    /// @throws CurlRuntimeException when the error buffer cannot be registered again.
    void reset();

    /// Readies the handle for its next request without clearing its options: frees the header
    /// list (and unsets it), clears the error text and the response head. Only for a handle
    /// whose last request was recyclable(): everything else it set, the next request sets again.
    void recycle() noexcept;
    /// Whether the configuration on the handle lets HTTP/2 multiplex requests on one connection
    /// (set with the configuration's options), and whether CURLOPT_PIPEWAIT is on. reset()
    /// clears both, as it clears the option.
    bool multiplexes() const noexcept { return multiplexes_; }
    void setMultiplexes(bool multiplexes) noexcept { multiplexes_ = multiplexes; }
    bool pipeWait() const noexcept { return pipeWait_; }
    void setPipeWait(bool wait) noexcept { pipeWait_ = wait; }
    /// Turns CURLOPT_PIPEWAIT off for the request on the handle, if it is on.
    /// @throws CurlRuntimeException
    void stopPipeWait();
    /// Whether the request put on the handle set nothing but what every request sets again (see
    /// applyRequest); reset() clears it.
    bool recyclable() const noexcept { return recyclable_; }
    void setRecyclable(bool recyclable) noexcept { recyclable_ = recyclable; }
    /// Which defaults the handle carries (the configuration snapshot they were applied with);
    /// reset() clears it.
    const std::shared_ptr<const void>& appliedDefaults() const noexcept { return defaults_; }
    void setAppliedDefaults(std::shared_ptr<const void> defaults) noexcept {
        defaults_ = std::move(defaults);
    }
    /// The handle's cookie engine and the jar it serves; a reset keeps both.
    CookieEngineState& cookieEngine() noexcept { return cookieEngine_; }

    /// Sets one option; every option of the client goes through here or setOptionQuietly.
    /// @throws CurlRuntimeException with the error-buffer text.
    template <class T>
    void setOption(CURLoption option, T value) {
        throwIfFailed(*this, faults::failHere(faults::Site::EasyOption)
                                 ? CURLE_OUT_OF_MEMORY
                                 : curl_easy_setopt(handle_.get(), option, value));
    }
    /// Sets one option where a failure can only be reported, on the paths that undo or quiet
    /// a transfer (a removal, a clean-up); they must run to the end, so no fault is injected.
    /// @return libcurl's code.
    template <class T>
    CURLcode setOptionQuietly(CURLoption option, T value) noexcept {
        return curl_easy_setopt(handle_.get(), option, value);
    }

    /// Appends one line to the request header list.
    /// @throws std::bad_alloc
    void appendHeader(const std::string& line) { appendHeader(line.c_str()); }
    void appendHeader(const char* line);
    curl_slist* headers() const noexcept { return headers_.get(); }
    /// Appends one line to the header list that replaces the request's after a 303; owned like
    /// the first, and kept until the reset, since libcurl may still hold the first.
    /// @throws std::bad_alloc
    void appendSeeOtherHeader(const std::string& line);
    curl_slist* seeOtherHeaders() const noexcept { return seeOtherHeaders_.get(); }
    /// Appends one line to the list of headers only a proxy sees (CURLOPT_PROXYHEADER), owned
    /// like the others until the reset.
    /// @throws std::bad_alloc
    void appendProxyHeader(const std::string& line);
    curl_slist* proxyHeaders() const noexcept { return proxyHeaders_.get(); }

    /// Puts the list on the handle as CURLOPT_CONNECT_TO, taking it over, and frees the list
    /// it replaces (libcurl keeps no copy of a list, so the handle owns it until the reset).
    /// @throws CurlRuntimeException; the list is freed then too.
    void setConnectTo(curl_slist* list);

    /// The header callback's user data for the transfer this handle carries.
    ResponseHead& responseHead() noexcept { return responseHead_; }
    /// The read and seek callbacks' user data for the transfer this handle carries.
    RequestBody& requestBody() noexcept { return requestBody_; }
    /// What the configuration applied last decides for requests (see HandlePolicy).
    HandlePolicy& policy() noexcept { return policy_; }
    /// The sockets of the client this handle belongs to, for the pre-request check; set with
    /// the handle's defaults.
    OpenSockets*& openSockets() noexcept { return openSockets_; }
    /// The client's system trust store, which a configuration without CAs of its own trusts;
    /// set with the handle's defaults.
    const certificates::TrustStore*& systemTrustStore() noexcept { return systemTrustStore_; }
    /// What the TLS files of the client's configuration hold; set with the handle's defaults,
    /// which keep it alive (appliedDefaults()).
    const TlsMaterial*& defaultTlsMaterial() noexcept { return defaultTlsMaterial_; }
    /// What the TLS files of the request's own configuration hold, when they are other files
    /// than the client's; kept until the reset, for the message of a transfer that fails for
    /// one of them (libcurl has its own copy of the bytes).
    std::shared_ptr<const TlsMaterial>& requestTlsMaterial() noexcept {
        return requestTlsMaterial_;
    }
    /// The attempts of the request on the handle (its retry policy and observer), which
    /// libcurl's callbacks tell what they see; null for a request with neither. reset() and
    /// recycle() clear it.
    RequestAttempts* attempts() const noexcept { return attempts_; }
    void setAttempts(RequestAttempts* attempts) noexcept { attempts_ = attempts; }
    /// The client's configuration whose defaults the handle carries; set with them, which keep
    /// it alive (appliedDefaults()).
    const ClientConfiguration*& defaultConfiguration() noexcept { return defaultConfiguration_; }
    /// Where the debug callback (onTrace) sends the trace of the handle's transfers: the log
    /// is set with the handle's defaults, the observer with the configuration in force.
    TraceTarget& traceTarget() noexcept { return traceTarget_; }
    /// The TLS material of the request on the handle: its own, or the client's.
    const TlsMaterial* tlsMaterial() const noexcept {
        return requestTlsMaterial_ != nullptr ? requestTlsMaterial_.get() : defaultTlsMaterial_;
    }

    /// The host the handle pool counts the request on the handle against while it runs (see
    /// WaitingLine); null while the handle is idle. A reset keeps it: the pool clears it when
    /// the handle comes back.
    HostLoad*& admittedHost() noexcept { return admittedHost_; }
    /// The handle's HSTS engine (see HstsEngine), null while its defaults keep no HSTS cache.
    /// A reset keeps it, as libcurl keeps the engine it stands for.
    std::unique_ptr<HstsEngine>& hstsEngine() noexcept { return hstsEngine_; }

private:
    void registerErrorBuffer();
    void clearResponseHead() noexcept;
    void freeHeaderLists() noexcept;

    // The handle is cleaned up after the header lists and the buffer it may point at (the
    // destructor resets it first). The HSTS engine's record outlives it too, since libcurl
    // holds a pointer to it.
    std::unique_ptr<HstsEngine> hstsEngine_;
    std::unique_ptr<CURL, EasyCleanup> handle_;
    char errorBuffer_[CURL_ERROR_SIZE];
    HeaderList headers_;
    HeaderList seeOtherHeaders_;
    HeaderList proxyHeaders_;
    HeaderList connectTo_;
    ResponseHead responseHead_;
    RequestBody requestBody_;
    HandlePolicy policy_;
    OpenSockets* openSockets_ = nullptr;
    const certificates::TrustStore* systemTrustStore_ = nullptr;
    const TlsMaterial* defaultTlsMaterial_ = nullptr;
    std::shared_ptr<const TlsMaterial> requestTlsMaterial_;
    RequestAttempts* attempts_ = nullptr;
    const ClientConfiguration* defaultConfiguration_ = nullptr;
    TraceTarget traceTarget_;
    bool recyclable_ = false;
    bool multiplexes_ = false;
    bool pipeWait_ = false;
    std::shared_ptr<const void> defaults_;
    CookieEngineState cookieEngine_;
    HostLoad* admittedHost_ = nullptr;
};

}  // namespace foundation::httpclient_core::curl
