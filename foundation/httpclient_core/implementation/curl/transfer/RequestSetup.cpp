#include "curl/transfer/RequestSetup.hpp"

#include "curl/common/OptionSwitch.hpp"
#include "curl/common/RunningLibcurl.hpp"
#include "curl/transfer/ConfigurationCheck.hpp"
#include "curl/transfer/CookieEngine.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/HandleDefaults.hpp"
#include "curl/transfer/HstsEngine.hpp"
#include "curl/transfer/PinnedPublicKey.hpp"
#include "curl/transfer/RequestAttempts.hpp"
#include "curl/transfer/ResponseCapture.hpp"
#include "curl/transfer/TlsMaterial.hpp"

#include <fl/filesystem/detail/PathConversion.hpp>
#include <foundation/certificates/TrustStore.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation::httpclient_core::curl {

namespace {

// Whether the URL names a user (and so credentials) before its host.
bool hasUserInfo(const std::string& url) {
    const auto scheme = url.find("://");
    return scheme != std::string::npos && URL::findUserInfo(url, scheme + 3).has_value();
}

struct UrlHandleDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

// A part of the URL decoded as libcurl decodes it; none when it has none or it does not decode
// to a C string.
std::optional<std::string> decodedPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, CURLU_URLDECODE) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

// The URL's user and password also as options: libcurl 8.20.0 and later keep only credentials
// set as options across a redirect (to the same origin, or with CURLOPT_UNRESTRICTED_AUTH to
// any), dropping a URL's; as options they go as far as on every earlier version. Not where a
// netrc file may answer: libcurl reads none once a user name is an option, and a URL with a
// user alone leaves the password to it.
void applyUrlCredentials(CurlEasyHandle& handle, const std::string& target) {
    const std::unique_ptr<CURLU, UrlHandleDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) {
        return;
    }
    const auto user = decodedPart(url.get(), CURLUPART_USER);
    const auto password = decodedPart(url.get(), CURLUPART_PASSWORD);
    if (!user || !password) {
        return;
    }
    handle.setOption(CURLOPT_USERNAME, user->c_str());
    handle.setOption(CURLOPT_PASSWORD, password->c_str());
}

// The redirects after which the request must still be made a plain GET here (bits as
// ResponseHead::continueAsGetOn): libcurl turns the method into a GET itself, but keeps a
// custom method (DELETE, PATCH, a GET with a body) and the request's own header list. A 303
// does so for every method but a POST kept by the rules; a 301 or 302 only for a POST the
// rules do not keep.
unsigned plainGetAfter(HttpMethod method, const BodyFraming& framing, unsigned postRedirects) {
    const bool post = method == HttpMethod::POST;
    const auto kept = [&](PostRedirects rule) {
        return (postRedirects & static_cast<unsigned>(rule)) != 0;
    };
    unsigned codes = 0;
    if ((framing.kind != BodyFraming::Kind::None ||
         (method != HttpMethod::GET && method != HttpMethod::HEAD)) &&
        !(post && kept(PostRedirects::Keep303))) {
        codes |= 1U << 2;
    }
    if (post && !kept(PostRedirects::Keep301)) {
        codes |= 1U << 0;
    }
    if (post && !kept(PostRedirects::Keep302)) {
        codes |= 1U << 1;
    }
    return codes;
}

// The list entry that sends the header. libcurl reads an entry with nothing but blanks after
// its colon as "send no header of that name", so an empty value goes in libcurl's "Name;"
// form, which it sends as "Name:". A value of blanks alone is empty on the wire as well.
std::string headerEntry(const std::string& name, const std::string& value) {
    if (value.find_first_not_of(" \t") == std::string::npos) {
        return name + ";";
    }
    return name + ": " + value;
}

// The entry that keeps libcurl from writing a header of that name on its own.
std::string suppressionEntry(std::string_view name) {
    return std::string(name) + ":";
}

// Appends a suppression entry for each default the request removes and does not carry itself
// (a header it carries keeps libcurl's own out already). carries: whether the list being built
// holds the request's header of that name.
template <class Append, class Carries>
void appendRemovedDefaults(const HttpRequest& request, Carries carries, Append append) {
    for (const std::string& name : request.getRemovedDefaultHeaders()) {
        if (!carries(name)) {
            append(suppressionEntry(name));
        }
    }
}

// Requests started together to a new HTTPS origin wait for the first one's connection and, when
// ALPN gives HTTP/2, share it as streams, instead of each opening a connection (and a TLS
// handshake) of its own. Against an HTTP/1.1 server they then open their own connections:
// libcurl 7.88 as soon as the protocol is known, 8.x once the first response has arrived; the
// executor pool turns the wait off for an origin that it has seen answer over HTTP/1.x. Plain
// HTTP never multiplexes, and waiting there would only hold requests back. The option survives
// a recycled handle, so it is set only when it changes.
void applyPipeWait(CurlEasyHandle& handle, const std::string& url) {
    const bool wait =
        handle.multiplexes() && url.size() > 8 && ::strncasecmp(url.c_str(), "https://", 8) == 0;
    if (wait != handle.pipeWait()) {
        handle.setOption(CURLOPT_PIPEWAIT, onOff(wait));
        handle.setPipeWait(wait);
    }
}

// The headers only a proxy sees. libcurl keeps them apart from the request's own list
// (CURLHEADER_SEPARATE, its default): the CONNECT of a tunnel carries these alone, a request
// to a plain HTTP proxy both lists.
// @return whether it set the list (the handle is then no longer recyclable).
bool applyProxyHeaders(CurlEasyHandle& handle, const HttpRequest& request) {
    const HttpHeaders& headers = request.getProxyHeaders();
    const std::vector<std::string>& removed = request.getRemovedDefaultProxyHeaders();
    if (headers.empty() && removed.empty()) {
        return false;
    }
    for (const auto& [name, value] : headers) {
        handle.appendProxyHeader(headerEntry(name, value));
    }
    for (const std::string& name : removed) {
        if (!headers.hasHeader(name)) {
            handle.appendProxyHeader(suppressionEntry(name));
        }
    }
    handle.setOption(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    handle.setOption(CURLOPT_PROXYHEADER, handle.proxyHeaders());
    return true;
}

bool isTlsProxy(const httpproxy::Proxy& proxy) {
    return proxy != httpproxy::Proxy::NO_PROXY && proxy.getHost().size() > 8 &&
           ::strncasecmp(proxy.getHost().c_str(), "https://", 8) == 0;
}

bool namesOwnCas(const ClientConfiguration& configuration) {
    return !configuration.certificateFile().empty() ||
           !configuration.certificateDirectory().empty();
}

// The system store reaches a TLS context through the context callback, which libcurl calls for
// the proxy's handshake as for the server's and which cannot tell them apart. Where only one of
// the two trusts the system store, the callback would widen the other's trust (or, taken off
// for the one with CAs of its own, leave the other with none): the system store then goes to
// the one that trusts it as bytes instead, and the callback goes.
void applyTlsProxyTrust(CurlEasyHandle& handle, const ClientConfiguration& configuration,
                        const TlsMaterial& tls) {
    const bool serverOwn = namesOwnCas(configuration);
    const bool proxyOwn = tls.hasProxyCertificates();
    if (serverOwn == proxyOwn || handle.systemTrustStore() == nullptr) {
        return;
    }
    handle.setOption(CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
    handle.setOption(CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
    const std::string system = certificates::pemText(*handle.systemTrustStore());
    curl_blob blob{const_cast<char*>(system.data()), system.size(), CURL_BLOB_COPY};
    handle.setOption(serverOwn ? CURLOPT_PROXY_CAINFO_BLOB : CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace

void applyRequest(CurlEasyHandle& handle, const HttpRequest& request, HttpResponse& response,
                  const std::shared_ptr<httpproxy::ProxySelector>& selector) {
    // The checks come before the first option, so a refused request leaves the handle as
    // clean as it came.
    const BodyFraming framing = planBodyFraming(request);
    std::optional<ClientConfiguration> configuration;
    const TlsMaterial* tls = handle.defaultTlsMaterial();
    std::shared_ptr<const TlsMaterial> ownTls;
    if (request.hasClientConfiguration()) {
        configuration = request.getClientConfiguration();
        checkConfiguration(*configuration);
        // The client's material serves a configuration that names the same files, so that a
        // copy of the client's configuration does not read them again for every request.
        if (tls == nullptr || !tls->serves(*configuration)) {
            ownTls = std::make_shared<const TlsMaterial>(*configuration);
            tls = ownTls.get();
        }
    }
    // Recyclable: a request that sets only what every request sets again (URL, header list,
    // GET, the header, write and read callbacks). Any other option a request sets (its own
    // configuration, credentials, a proxy, another method, a body, progress calls) must leave
    // this false, so that the handle is reset on its return.
    handle.setRecyclable(false);
    bool recyclable = !configuration.has_value();
    prepareCookies(handle);
    if (configuration) {
        handle.requestTlsMaterial() = std::move(ownTls);
        applyConfiguration(handle, *configuration, *tls);
    }
    // The client's HSTS cache reaches the handle's engine before libcurl looks at the URL.
    HstsEngine::prepare(handle);
    // The configuration in force for this request: its own, or the client's on the handle.
    const ClientConfiguration* effective =
        configuration ? &*configuration : handle.defaultConfiguration();
    const std::string& url = request.getURL().toAsciiString();
    handle.setOption(CURLOPT_URL, url.c_str());
    applyPipeWait(handle, url);
    // A signature (AWS SigV4) takes the URL's credentials as its key; a method set here would
    // replace it.
    const bool signs = effective != nullptr && !effective->awsSigV4().empty();
    if (hasUserInfo(url) && !handle.policy().netrc) {
        applyUrlCredentials(handle, url);
    }
    if (!signs && (hasUserInfo(url) || handle.policy().netrc)) {
        handle.setOption(CURLOPT_HTTPAUTH, static_cast<long>(handle.policy().serverAuth));
        recyclable = false;
    }
    if (selector) {
        const std::vector<httpproxy::Proxy> proxies = selector->selectProxies(url);
        const httpproxy::Proxy& proxy =
            proxies.empty() ? httpproxy::Proxy::NO_PROXY : proxies.front();
        recyclable = recyclable && !(proxy != httpproxy::Proxy::NO_PROXY);
        applyProxy(handle, proxy);
        if (effective != nullptr && isTlsProxy(proxy)) {
            applyTlsProxyTrust(handle, *effective, *tls);
        }
    }
    if (applyHeaders(handle, request, framing, signs)) {
        recyclable = false;
    }
    if (applyProxyHeaders(handle, request)) {
        recyclable = false;
    }
    if (request.getHttpMethod() == HttpMethod::OTHER) {
        applyMethodToken(handle, request.getMethodName(), framing);
    } else {
        applyMethod(handle, request.getHttpMethod(), framing);
    }

    if (request.connectHeadSuppressed()) {
        // libcurl then hands the CONNECT answer to no header callback, and still counts it.
        handle.setOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, SWITCH_ON);
        recyclable = false;
    }
    if (!request.getRequestTarget().empty()) {
        handle.setOption(CURLOPT_REQUEST_TARGET, request.getRequestTarget().c_str());
        recyclable = false;
    }
    if (request.getUploadResumeOffset() != 0) {
        // libcurl moves the body to the offset through the seek callback, and writes the
        // Content-Range and the shorter Content-Length itself.
        handle.setOption(CURLOPT_RESUME_FROM_LARGE,
                         static_cast<curl_off_t>(request.getUploadResumeOffset()));
        recyclable = false;
    }
    if (request.getTimeCondition() != TimeCondition::None) {
        const TimeCondition condition = request.getTimeCondition();
        handle.setOption(
            CURLOPT_TIMECONDITION,
            static_cast<long>(condition == TimeCondition::ModifiedSince ? CURL_TIMECOND_IFMODSINCE
                              : condition == TimeCondition::UnmodifiedSince
                                  ? CURL_TIMECOND_IFUNMODSINCE
                                  : CURL_TIMECOND_LASTMOD));
        handle.setOption(CURLOPT_TIMEVALUE_LARGE,
                         static_cast<curl_off_t>(request.getConditionTime()));
        recyclable = false;
    }

    handle.setOption(CURLOPT_HEADERFUNCTION, &onHeader);
    ResponseHead head;
    head.response = &response;
    head.continueAsGetOn =
        plainGetAfter(request.getHttpMethod(), framing, handle.policy().postRedirects);
    head.continueAsGetRequest = head.continueAsGetOn != 0 ? &request : nullptr;
    head.handle = &handle;
    head.headObserver = request.hasResponseHeadCallback() ? &request : nullptr;
    head.reportObserver = request.hasTransactionReportCallback() ? &request : nullptr;
    handle.responseHead() = head;
    void* headData = &handle.responseHead();
    handle.setOption(CURLOPT_HEADERDATA, headData);
    handle.setOption(CURLOPT_WRITEFUNCTION, &onWrite);
    handle.setOption(CURLOPT_WRITEDATA, headData);
    RequestBody& body = handle.requestBody();
    body = RequestBody{&request, 0,
                       framing.kind == BodyFraming::Kind::Length ? framing.contentLength : -1, 0};
    body.chunked = framing.kind == BodyFraming::Kind::Chunked;
    body.attempts = handle.attempts();
    if (request.hasRequestBody()) {
        const auto start = static_cast<long long>(request.getRequestBody().tellg());
        body.start = start < 0 ? 0 : start;
    }
    void* bodyData = &body;
    // Also for body-less POST and PUT: libcurl's default read callback would read stdin.
    handle.setOption(CURLOPT_READFUNCTION, &onRead);
    handle.setOption(CURLOPT_READDATA, bodyData);
    if (request.hasRequestBody()) {
        handle.setOption(CURLOPT_SEEKFUNCTION, &onSeek);
        handle.setOption(CURLOPT_SEEKDATA, bodyData);
    }
    if (request.hasProgressCallback()) {
        // libcurl only reads through this pointer; the request itself is not changed.
        void* requestData = const_cast<HttpRequest*>(&request);
        handle.setOption(CURLOPT_NOPROGRESS, SWITCH_OFF);
        handle.setOption(CURLOPT_XFERINFOFUNCTION, &onProgress);
        handle.setOption(CURLOPT_XFERINFODATA, requestData);
    }
    handle.setRecyclable(recyclable && request.getHttpMethod() == HttpMethod::GET &&
                         framing.kind == BodyFraming::Kind::None && !request.hasRequestBody() &&
                         !request.hasProgressCallback());
}

namespace {

std::string pathOption(const std::u16string& path) {
    return fl::filesystem::detail::make_access_form(fl::filesystem::detail::to_filesystem(path));
}

// A string option from a text that may be empty: empty clears the option.
void setTextOption(CurlEasyHandle& handle, CURLoption option, const std::string& text) {
    handle.setOption(option, text.empty() ? static_cast<const char*>(nullptr) : text.c_str());
}

void applyContentDecoding(CurlEasyHandle& handle, const ClientConfiguration& configuration) {
    switch (configuration.contentDecoding()) {
        case ContentDecoding::AllSupported:
            // The empty text asks libcurl for every coding it was built to undo.
            handle.setOption(CURLOPT_ACCEPT_ENCODING, "");
            return;
        case ContentDecoding::Listed: {
            std::string list;
            for (const std::string& coding : configuration.contentEncodings()) {
                list += (list.empty() ? "" : ", ") + coding;
            }
            handle.setOption(CURLOPT_ACCEPT_ENCODING, list.c_str());
            return;
        }
        default:
            handle.setOption(CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
            return;
    }
}

// The certificate and key themselves come with the TLS material; the passphrase of an
// encrypted key is libcurl's to use.
void applyKeyPassphrase(CurlEasyHandle& handle, const ClientConfiguration& configuration) {
    if (configuration.clientCertificateFile().empty()) {
        handle.setOption(CURLOPT_KEYPASSWD, static_cast<const char*>(nullptr));
        return;
    }
    setTextOption(handle, CURLOPT_KEYPASSWD, configuration.clientKeyPassphrase());
}

long httpVersionOption(HttpVersionPreference preference) {
    const bool http2 = RunningLibcurl::get().has(CURL_VERSION_HTTP2);
    switch (preference) {
        case HttpVersionPreference::Http1_1:
            return CURL_HTTP_VERSION_1_1;
        case HttpVersionPreference::Http2:
            return CURL_HTTP_VERSION_2_0;
        case HttpVersionPreference::Http1_0:
            return CURL_HTTP_VERSION_1_0;
        case HttpVersionPreference::Http2PriorKnowledge:
            return CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
        default:
            // The default preference: without HTTP/2 support in this libcurl, every
            // connection is HTTP/1.1 anyway.
            return http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                         : static_cast<long>(CURL_HTTP_VERSION_1_1);
    }
}

long ipResolveOption(IpVersion version) {
    switch (version) {
        case IpVersion::V4:
            return CURL_IPRESOLVE_V4;
        case IpVersion::V6:
            return CURL_IPRESOLVE_V6;
        default:
            return CURL_IPRESOLVE_WHATEVER;
    }
}

// The numeric address an override gives host:port, or none.
const HostAddressOverride* overrideFor(const ClientConfiguration& configuration,
                                       const std::string& host, std::uint16_t port) {
    for (const HostAddressOverride& entry : configuration.hostAddressOverrides()) {
        if (entry.port == port && ::strcasecmp(entry.host.c_str(), host.c_str()) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// An IPv6 address goes in brackets in libcurl's colon-separated lists.
std::string listedHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string portField(std::uint16_t port) {
    return port == 0 ? std::string() : std::to_string(port);
}

void appendConnectTo(curl_slist*& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list, line.c_str());
    if (head == nullptr) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
    }
    list = head;
}

// Connection targets rather than name-resolution entries: libcurl keeps resolve entries in
// the DNS cache that every handle of the client shares, where they would outlive the request
// or the configuration that set them and redirect the client's other requests. A connect-to
// entry lives on the handle, ends with its reset, and libcurl reuses a connection only for a
// request with the same target. libcurl takes the first entry that matches, so the rules
// (which may match any host or port) come first, each pointing at an override's address where
// one names its target, as a resolve entry would have served it.
void applyConnectTo(CurlEasyHandle& handle, const ClientConfiguration& configuration) {
    curl_slist* list = nullptr;
    for (const ConnectToRule& rule : configuration.connectToRules()) {
        std::string target = rule.targetHost;
        if (!target.empty() && rule.targetPort != 0) {
            if (const HostAddressOverride* entry =
                    overrideFor(configuration, rule.targetHost, rule.targetPort)) {
                target = entry->address;
            }
        }
        appendConnectTo(list, (rule.host.empty() ? std::string() : listedHost(rule.host)) + ":" +
                                  portField(rule.port) + ":" +
                                  (target.empty() ? std::string() : listedHost(target)) + ":" +
                                  portField(rule.targetPort));
    }
    // libcurl takes the first entry that matches: the entries for every host ("*", libcurl's
    // empty host) go last, behind those that name a host.
    std::vector<const HostAddressOverride*> ordered;
    for (const HostAddressOverride& entry : configuration.hostAddressOverrides()) {
        ordered.push_back(&entry);
    }
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const HostAddressOverride* entry) { return entry->host != "*"; });
    for (const HostAddressOverride* each : ordered) {
        const HostAddressOverride& entry = *each;
        const std::string port = std::to_string(entry.port);
        const std::string host = entry.host == "*" ? std::string() : entry.host;
        std::string line = host;
        line.append(":").append(port).append(":").append(listedHost(entry.address));
        line.append(":").append(port);
        appendConnectTo(list, line);
    }
    handle.setConnectTo(list);
}

long tlsVersionOption(const ClientConfiguration& configuration) {
    long option = CURL_SSLVERSION_TLSv1_1;
    switch (configuration.tlsVersionMin()) {
        case TlsVersion::Tls1_2:
            option = CURL_SSLVERSION_TLSv1_2;
            break;
        case TlsVersion::Tls1_3:
            option = CURL_SSLVERSION_TLSv1_3;
            break;
        default:
            break;
    }
    switch (configuration.tlsVersionMax()) {
        case TlsVersion::Tls1_1:
            return option | CURL_SSLVERSION_MAX_TLSv1_1;
        case TlsVersion::Tls1_2:
            return option | CURL_SSLVERSION_MAX_TLSv1_2;
        case TlsVersion::Tls1_3:
            return option | CURL_SSLVERSION_MAX_TLSv1_3;
        default:
            return option | CURL_SSLVERSION_MAX_DEFAULT;
    }
}

void applyPinnedPublicKey(CurlEasyHandle& handle, const ClientConfiguration& configuration,
                          const TlsMaterial& tls) {
    std::vector<std::string> digests;
    if (!tls.pinnedKeyDigest().empty()) {
        digests.push_back(tls.pinnedKeyDigest());
    }
    digests.insert(digests.end(), configuration.pinnedPublicKeySha256().begin(),
                   configuration.pinnedPublicKeySha256().end());
    setTextOption(handle, CURLOPT_PINNEDPUBLICKEY, pinnedPublicKeyOption(digests));
}

void applyTcpKeepAlive(CurlEasyHandle& handle, const ClientConfiguration& configuration) {
    const long idle = static_cast<long>(configuration.tcpKeepAlive().count());
    handle.setOption(CURLOPT_TCP_KEEPALIVE, onOff(idle > 0));
    if (idle > 0) {
        handle.setOption(CURLOPT_TCP_KEEPIDLE, idle);
        handle.setOption(CURLOPT_TCP_KEEPINTVL, idle);
    }
}

// Where the trace goes: the log (set with the handle's defaults) and the configuration's own
// observer, whose copy lives on the handle while a request's own configuration is gone.
void applyTrace(CurlEasyHandle& handle, const ClientConfiguration& configuration) {
    TraceTarget& target = handle.traceTarget();
    target.observer = configuration.traceObserver();
    const bool wanted = target.wanted();
    handle.setOption(CURLOPT_VERBOSE, onOff(wanted));
    if (wanted) {
        handle.setOption(CURLOPT_DEBUGFUNCTION, &onTrace);
        handle.setOption(CURLOPT_DEBUGDATA, static_cast<void*>(&target));
    } else {
        handle.setOption(CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(nullptr));
        handle.setOption(CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
    }
}

// How connections are made and what they offer, beyond the settings every client had before.
void applyConnectionSettings(CurlEasyHandle& handle, const ClientConfiguration& configuration,
                             const TlsMaterial& tls) {
    applyConnectTo(handle, configuration);
    if (configuration.unixSocketPath().empty()) {
        handle.setOption(CURLOPT_UNIX_SOCKET_PATH, static_cast<const char*>(nullptr));
    } else {
        const std::string path = pathOption(configuration.unixSocketPath());
        handle.setOption(CURLOPT_UNIX_SOCKET_PATH, path.c_str());
    }
    setTextOption(handle, CURLOPT_INTERFACE, configuration.networkInterface());
    applyTcpKeepAlive(handle, configuration);
    handle.setOption(CURLOPT_PATH_AS_IS, onOff(configuration.pathAsIs()));
    handle.setOption(CURLOPT_HAPROXYPROTOCOL, onOff(configuration.haproxyProtocol()));
    handle.setOption(CURLOPT_SSLVERSION, tlsVersionOption(configuration));
    handle.setOption(CURLOPT_SSL_ENABLE_ALPN, onOff(configuration.alpn()));
    applyPinnedPublicKey(handle, configuration, tls);
    const bool verifyProxy = !configuration.proxyInsecureSkipCertificateVerification();
    handle.setOption(CURLOPT_PROXY_SSL_VERIFYPEER, onOff(verifyProxy));
    handle.setOption(CURLOPT_PROXY_SSL_VERIFYHOST, verifyProxy ? VERIFY_HOST_NAME : SWITCH_OFF);
    // An "http://" proxy (or one without a scheme) speaks the type given here; the scheme of
    // any other proxy decides for itself.
    handle.setOption(
        CURLOPT_PROXYTYPE,
        static_cast<long>(configuration.proxyHttp10() ? CURLPROXY_HTTP_1_0 : CURLPROXY_HTTP));
    setTextOption(handle, CURLOPT_AWS_SIGV4, configuration.awsSigV4());
    applyTrace(handle, configuration);
}

long postRedirectOption(PostRedirects rules) {
    long option = 0;
    if (contains(rules, PostRedirects::Keep301)) {
        option |= CURL_REDIR_POST_301;
    }
    if (contains(rules, PostRedirects::Keep302)) {
        option |= CURL_REDIR_POST_302;
    }
    if (contains(rules, PostRedirects::Keep303)) {
        option |= CURL_REDIR_POST_303;
    }
    return option;
}

// What the configuration decides for each request: the authentication methods are set where
// credentials exist (request setup, applyProxy), the Expect suppression with the header list.
void applyPolicy(CurlEasyHandle& handle, const ClientConfiguration& configuration) {
    HandlePolicy policy;
    policy.serverAuth = authMethodsOption(configuration.authMethods());
    policy.proxyAuth = authMethodsOption(configuration.proxyAuthMethods());
    policy.expectContinue = configuration.expectContinue();
    policy.netrc = configuration.netrcUse() != NetrcUse::Ignored;
    handle.setOption(CURLOPT_NETRC, configuration.netrcUse() == NetrcUse::Required
                                        ? static_cast<long>(CURL_NETRC_REQUIRED)
                                    : configuration.netrcUse() == NetrcUse::Optional
                                        ? static_cast<long>(CURL_NETRC_OPTIONAL)
                                        : static_cast<long>(CURL_NETRC_IGNORED));
    if (configuration.netrcFile().empty()) {
        handle.setOption(CURLOPT_NETRC_FILE, static_cast<const char*>(nullptr));
    } else {
        const std::string path = pathOption(configuration.netrcFile());
        handle.setOption(CURLOPT_NETRC_FILE, path.c_str());
    }
    policy.postRedirects = static_cast<unsigned>(configuration.postRedirects());
    handle.setOption(CURLOPT_POSTREDIR, postRedirectOption(configuration.postRedirects()));
    const RedirectSchemes schemes = configuration.redirectSchemes();
    handle.setOption(CURLOPT_REDIR_PROTOCOLS_STR, schemes == RedirectSchemes::Http ? "http"
                                                  : schemes == RedirectSchemes::Https
                                                      ? "https"
                                                      : "http,https");
    handle.setOption(CURLOPT_UNRESTRICTED_AUTH, onOff(configuration.credentialsOnRedirect()));
    handle.setOption(CURLOPT_HTTPPROXYTUNNEL, onOff(configuration.proxyTunnel()));
    handle.setOption(CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(configuration.maxBodySize()));
    handle.setOption(CURLOPT_EXPECT_100_TIMEOUT_MS,
                     static_cast<long>(configuration.expectContinueTimeout().count()));
    handle.policy() = policy;
}

}  // namespace

void applyConfiguration(CurlEasyHandle& handle, const ClientConfiguration& configuration,
                        const TlsMaterial& tls) {
    if (configuration.followRedirects()) {
        handle.setOption(CURLOPT_FOLLOWLOCATION, SWITCH_ON);
        handle.setOption(CURLOPT_MAXREDIRS, configuration.maxRedirects());
    } else {
        handle.setOption(CURLOPT_FOLLOWLOCATION, SWITCH_OFF);
    }
    const bool ownCas =
        !configuration.certificateFile().empty() || !configuration.certificateDirectory().empty();
    // The CA file's certificates and the client's certificate and key go as the bytes read
    // when the configuration was taken; libcurl's own default CA file is never read, for
    // servers or proxies.
    handle.setOption(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    handle.setOption(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    tls.apply(handle);
    if (ownCas) {
        // The named file and directory alone decide which servers are trusted: the system
        // store's TLS context callback goes.
        handle.setOption(CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
        handle.setOption(CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
    } else if (handle.systemTrustStore() != nullptr) {
        // Also where a request's configuration replaces a client's that named CAs of its own:
        // without any, the system store decides again.
        handle.setOption(CURLOPT_SSL_CTX_FUNCTION, &HandleDefaults::onSslContext);
        handle.setOption(
            CURLOPT_SSL_CTX_DATA,
            static_cast<void*>(const_cast<certificates::TrustStore*>(handle.systemTrustStore())));
    }
    if (!configuration.certificateDirectory().empty()) {
        // Unlike the clearing below, a directory that cannot be set must not be ignored:
        // without it the request would run with no trusted CA at all.
        const std::string path = pathOption(configuration.certificateDirectory());
        handle.setOption(CURLOPT_CAPATH, path.c_str());
    } else {
        try {
            handle.setOption(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        } catch (const CurlRuntimeException&) {
            // Builds without CA-path support refuse the option; there is no path to clear then.
        }
    }
    try {
        handle.setOption(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    } catch (const CurlRuntimeException&) {
        // As for CURLOPT_CAPATH.
    }
    handle.setOption(CURLOPT_TIMEOUT_MS,
                     static_cast<long>(configuration.transferTimeout().count()));
    handle.setOption(CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(configuration.connectTimeout().count()));
    handle.setOption(CURLOPT_LOW_SPEED_LIMIT, configuration.idleSpeed());
    handle.setOption(CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(configuration.idleTimeout().count() / 1000));

    applyContentDecoding(handle, configuration);
    applyKeyPassphrase(handle, configuration);
    handle.setOption(CURLOPT_HTTP_VERSION, httpVersionOption(configuration.httpVersion()));
    handle.setMultiplexes(RunningLibcurl::get().has(CURL_VERSION_HTTP2) &&
                          configuration.httpVersion() != HttpVersionPreference::Http1_1 &&
                          configuration.httpVersion() != HttpVersionPreference::Http1_0);
    handle.setOption(CURLOPT_IPRESOLVE, ipResolveOption(configuration.ipVersion()));
    handle.setOption(CURLOPT_MAX_RECV_SPEED_LARGE,
                     static_cast<curl_off_t>(configuration.maxReceiveSpeed()));
    handle.setOption(CURLOPT_MAX_SEND_SPEED_LARGE,
                     static_cast<curl_off_t>(configuration.maxSendSpeed()));
    applyConnectionSettings(handle, configuration, tls);
    applyPolicy(handle, configuration);
    const bool verify = !configuration.insecureSkipCertificateVerification();
    handle.setOption(CURLOPT_SSL_VERIFYPEER, onOff(verify));
    handle.setOption(CURLOPT_SSL_VERIFYHOST, verify ? VERIFY_HOST_NAME : SWITCH_OFF);
}

namespace {

// libcurl writes the framing header from this size: the length, -1 for chunked coding, and 0
// for no body (shown only where the request names "Content-Length: 0").
curl_off_t framedSize(const BodyFraming& framing) {
    return framing.kind == BodyFraming::Kind::Length    ? framing.contentLength
           : framing.kind == BodyFraming::Kind::Chunked ? curl_off_t{-1}
                                                        : curl_off_t{0};
}

// A method libcurl has no option of its own for: the body goes through its upload machinery
// under the method's name.
void applyCustomRequest(CurlEasyHandle& handle, const char* name, const BodyFraming& framing) {
    handle.setOption(CURLOPT_CUSTOMREQUEST, name);
    if (framing.kind != BodyFraming::Kind::None) {
        handle.setOption(CURLOPT_UPLOAD, SWITCH_ON);
        handle.setOption(CURLOPT_INFILESIZE_LARGE, framedSize(framing));
    }
}

}  // namespace

void applyMethodToken(CurlEasyHandle& handle, const std::string& token,
                      const BodyFraming& framing) {
    // Refused earlier too (the request's constructor, the framing plan); a text that is not a
    // token would let a request line be forged.
    if (!isMethodToken(token)) {
        throw std::invalid_argument("request method: \"" + token + "\" is not a method token");
    }
    applyCustomRequest(handle, token.c_str(), framing);
}

const char* methodName(HttpMethod method) {
    if (!fromString(toString(method))) {
        throw std::invalid_argument("Unknown HTTP method value " +
                                    std::to_string(static_cast<int>(method)));
    }
    return toString(method).data();  // a string literal: ends with a zero byte
}

void applyMethod(CurlEasyHandle& handle, HttpMethod method, const BodyFraming& framing) {
    const char* name = methodName(method);
    const bool hasBody = framing.kind != BodyFraming::Kind::None;
    const curl_off_t size = framedSize(framing);
    switch (method) {
        case HttpMethod::GET:
            if (!hasBody) {
                handle.setOption(CURLOPT_HTTPGET, SWITCH_ON);
                return;
            }
            break;
        case HttpMethod::HEAD:
            handle.setOption(CURLOPT_NOBODY, SWITCH_ON);
            return;
        case HttpMethod::POST:
            handle.setOption(CURLOPT_POST, SWITCH_ON);
            handle.setOption(CURLOPT_POSTFIELDSIZE_LARGE, size);
            return;
        case HttpMethod::PUT:
            handle.setOption(CURLOPT_UPLOAD, SWITCH_ON);
            handle.setOption(CURLOPT_INFILESIZE_LARGE, size);
            return;
        default:
            break;
    }
    // GET with a body, DELETE and PATCH.
    applyCustomRequest(handle, name, framing);
}

void continueAsPlainGet(CurlEasyHandle& handle, const HttpRequest& request) {
    const HttpHeaders& headers = request.getHeaders();
    for (const auto& [name, value] : headers) {
        if (!isBodyHeader(name)) {
            handle.appendSeeOtherHeader(headerEntry(name, value));
        }
    }
    for (std::string_view name : {HttpHeaders::TRANSFER_ENCODING, HttpHeaders::CONTENT_LENGTH,
                                  HttpHeaders::CONTENT_TYPE, std::string_view("Expect")}) {
        handle.appendSeeOtherHeader(suppressionEntry(name));
    }
    appendRemovedDefaults(
        request,
        [&](const std::string& name) { return !isBodyHeader(name) && headers.hasHeader(name); },
        [&](const std::string& entry) { handle.appendSeeOtherHeader(entry); });
    // libcurl 7.88 reads both options only when it builds the next request, and the old list
    // stays alive with the handle, so changing them while a response head arrives is safe.
    handle.setOption(CURLOPT_HTTPHEADER, handle.seeOtherHeaders());
    if (request.getHttpMethod() != HttpMethod::HEAD) {
        handle.setOption(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    }
}

void applyProxy(CurlEasyHandle& handle, const httpproxy::Proxy& proxy) {
    if (!(proxy != httpproxy::Proxy::NO_PROXY)) {
        return;
    }
    handle.setOption(CURLOPT_PROXY, proxy.getHost().c_str());
    handle.setOption(CURLOPT_PROXYPORT, static_cast<long>(proxy.getPort()));
    if (proxy.hasCredentials()) {
        handle.setOption(CURLOPT_PROXYAUTH, static_cast<long>(handle.policy().proxyAuth));
        handle.setOption(CURLOPT_PROXYUSERNAME, proxy.getCredentials().getUserName().c_str());
        handle.setOption(CURLOPT_PROXYPASSWORD, proxy.getCredentials().getPassword().c_str());
    }
}

namespace {

// The request's only header of that name, or null when it has none or several.
const std::string* singleHeader(const HttpHeaders& headers, std::string_view name) {
    const std::string* found = nullptr;
    for (const auto& [each, value] : headers) {
        if (HttpHeaders::namesEqual(each, name)) {
            if (found != nullptr) {
                return nullptr;
            }
            found = &value;
        }
    }
    return found;
}

constexpr std::string_view FORM_URLENCODED = "application/x-www-form-urlencoded";

// Headers that libcurl writes itself, from an option, where the request's value is what that
// option makes: they then go out where libcurl puts them (as curl sends them) and libcurl
// handles them as its own: a Range of a GET or HEAD after Host (CURLOPT_RANGE); the
// Content-Type libcurl gives a POST, after the body's length, and gone once a redirect makes
// the request a GET. (A Cookie header stays the request's own: libcurl keeps it from the
// other hosts a redirect leads to; the cookie string is the one libcurl sends to every host.)
struct OwnedByLibcurl {
    const std::string* range = nullptr;
    bool formContentType = false;
    const std::string* userAgent = nullptr;
    const std::string* bearer = nullptr;

    bool owns(std::string_view name, const std::string& value) const {
        return (range == &value && HttpHeaders::namesEqual(name, "Range")) ||
               (userAgent == &value && HttpHeaders::namesEqual(name, "User-Agent")) ||
               (bearer == &value && HttpHeaders::namesEqual(name, "Authorization")) ||
               (formContentType && HttpHeaders::namesEqual(name, HttpHeaders::CONTENT_TYPE));
    }
};

constexpr std::string_view BEARER_PREFIX = "Bearer ";

// Whether the value is the one libcurl writes for a bearer token: "Bearer " and one token of
// visible ASCII, as setBearerToken() makes it.
bool isBearerValue(const std::string& value) {
    return value.size() > BEARER_PREFIX.size() &&
           value.compare(0, BEARER_PREFIX.size(), BEARER_PREFIX) == 0 &&
           std::all_of(value.begin() + static_cast<std::ptrdiff_t>(BEARER_PREFIX.size()),
                       value.end(), [](char c) {
                           return static_cast<unsigned char>(c) > 0x20 &&
                                  static_cast<unsigned char>(c) < 0x7f;
                       });
}

OwnedByLibcurl ownedByLibcurl(const HttpRequest& request, const BodyFraming& framing, bool signs) {
    const HttpHeaders& headers = request.getHeaders();
    const HttpMethod method = request.getHttpMethod();
    OwnedByLibcurl owned;
    if ((method == HttpMethod::GET || method == HttpMethod::HEAD) &&
        framing.kind == BodyFraming::Kind::None) {
        const std::string* range = singleHeader(headers, "Range");
        if (range != nullptr && range->size() > 6 && range->compare(0, 6, "bytes=") == 0) {
            owned.range = range;
        }
    }
    if (method == HttpMethod::POST) {
        const std::string* type = singleHeader(headers, HttpHeaders::CONTENT_TYPE);
        owned.formContentType = type != nullptr && *type == FORM_URLENCODED;
    }
    // A User-Agent goes where libcurl writes its own (CURLOPT_USERAGENT), replacing the
    // client's; a blank one stays a header so that it is sent empty.
    const std::string* agent = singleHeader(headers, "User-Agent");
    if (agent != nullptr && agent->find_first_not_of(" \t") != std::string::npos) {
        owned.userAgent = agent;
    }
    // A bearer token goes as libcurl's own authentication (after Host, where curl's
    // --oauth2-bearer puts it), which libcurl sends to the first host only as it does a
    // request's Authorization header. Not where libcurl signs the request: that takes the
    // authentication option, and a request's Authorization header stops the signature.
    const std::string* authorization = singleHeader(headers, "Authorization");
    if (!signs && authorization != nullptr && isBearerValue(*authorization)) {
        owned.bearer = authorization;
    }
    return owned;
}

}  // namespace

bool applyHeaders(CurlEasyHandle& handle, const HttpRequest& request, const BodyFraming& framing,
                  bool signs) {
    const HttpHeaders& headers = request.getHeaders();
    const OwnedByLibcurl owned = ownedByLibcurl(request, framing, signs);
    for (const auto& [name, value] : headers) {
        // libcurl writes the framing from the size it was given, and drops it when a redirect
        // turns the request into a GET; a copy in the list would outlive that.
        if (HttpHeaders::namesEqual(name, HttpHeaders::CONTENT_LENGTH) ||
            HttpHeaders::namesEqual(name, HttpHeaders::TRANSFER_ENCODING) ||
            owned.owns(name, value)) {
            continue;
        }
        handle.appendHeader(headerEntry(name, value));
    }
    bool ownOptions = false;
    if (owned.userAgent != nullptr) {
        handle.setOption(CURLOPT_USERAGENT, owned.userAgent->c_str());
        ownOptions = true;
    }
    if (owned.range != nullptr) {
        handle.setOption(CURLOPT_RANGE, owned.range->c_str() + 6);
        ownOptions = true;
    }
    if (owned.bearer != nullptr) {
        handle.setOption(CURLOPT_XOAUTH2_BEARER, owned.bearer->c_str() + BEARER_PREFIX.size());
        handle.setOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
        ownOptions = true;
    }
    if (!request.getCookieString().empty()) {
        // Sent on every request of the transfer, joined with the jar's cookies into one line;
        // a Cookie header of the request's own replaces it.
        handle.setOption(CURLOPT_COOKIE, request.getCookieString().c_str());
        ownOptions = true;
    }
    const bool zeroLength = framing.kind == BodyFraming::Kind::None && framing.contentLength == 0;
    if (zeroLength) {
        handle.appendHeader("Content-Length: 0");
    }
    // libcurl writes none of the four headers below for a GET or HEAD without a body, and
    // libcurl 7.88 signs an empty entry as a header when it signs a request (AWS SigV4).
    const bool bodylessGet =
        framing.kind == BodyFraming::Kind::None && !zeroLength &&
        (request.getHttpMethod() == HttpMethod::GET || request.getHttpMethod() == HttpMethod::HEAD);
    // An empty entry keeps libcurl from writing that header itself; chunked coding and a
    // length are libcurl's to write, so those are never suppressed. The entries are constant
    // texts: nothing to compose per request.
    if (framing.kind != BodyFraming::Kind::Chunked && !bodylessGet) {
        handle.appendHeader("Transfer-Encoding:");
    }
    if (framing.kind != BodyFraming::Kind::Length && !zeroLength && !bodylessGet) {
        handle.appendHeader("Content-Length:");
    }
    if (!headers.hasHeader(HttpHeaders::CONTENT_TYPE) && !bodylessGet) {
        handle.appendHeader("Content-Type:");
    }
    if (!handle.policy().expectContinue && !headers.hasHeader("Expect") && !bodylessGet) {
        handle.appendHeader("Expect:");
    }
    appendRemovedDefaults(
        request, [&](const std::string& name) { return headers.hasHeader(name); },
        [&](const std::string& entry) { handle.appendHeader(entry); });
    handle.setOption(CURLOPT_HTTPHEADER, handle.headers());
    return ownOptions;
}

extern "C" size_t onWrite(char* data, size_t size, size_t count, void* head) {
    try {
        const size_t n = size * count;
        const auto& state = *static_cast<const ResponseHead*>(head);
        return state.discardBody || state.response->writeBody(data, n) ? n : 0;
    } catch (...) {
        return 0;
    }
}

namespace {

size_t countHandedOut(RequestBody& body, size_t bytes) noexcept {
    // The end of the body: the last byte of its length, or the end of a chunked one.
    if (body.attempts != nullptr && (bytes == 0 || (body.limit >= 0 && body.sent >= body.limit))) {
        body.attempts->onBodySent();
    }
    body.handedOut += static_cast<curl_off_t>(bytes);
    if (body.chunked) {
        // "<hex length>\r\n" + "\r\n" around a chunk; "0\r\n\r\n" after the last one.
        curl_off_t digits = 1;
        for (size_t rest = bytes >> 4; rest != 0; rest >>= 4) {
            ++digits;
        }
        body.chunkFraming += bytes != 0 ? digits + 4 : 5;
    }
    return bytes;
}

}  // namespace

extern "C" size_t onRead(char* buffer, size_t size, size_t count, void* state) {
    constexpr size_t failure = std::numeric_limits<size_t>::max();
    try {
        auto& body = *static_cast<RequestBody*>(state);
        if (body.request == nullptr || !body.request->hasRequestBody()) {
            return 0;
        }
        size_t wanted = size * count;
        if (body.limit >= 0) {
            // Bytes past the framed length would reach the server as the start of another
            // request.
            const curl_off_t left = body.limit - body.sent;
            if (left <= 0) {
                return 0;
            }
            if (static_cast<unsigned long long>(left) < wanted) {
                wanted = static_cast<size_t>(left);
            }
        }
        std::istream& stream = body.request->getRequestBody();
        stream.read(buffer, static_cast<std::streamsize>(wanted));
        const auto extracted = static_cast<size_t>(stream.gcount());
        body.sent += static_cast<curl_off_t>(extracted);
        if (stream.eof()) {
            stream.clear(stream.rdstate() & ~std::ios_base::failbit);
            // A body that ends before its length leaves the server waiting for the rest.
            if (extracted == 0 && body.limit >= 0 && body.sent < body.limit) {
                return failure;
            }
            return countHandedOut(body, extracted);
        }
        if (stream.fail() || stream.bad()) {
            return failure;
        }
        return countHandedOut(body, extracted);
    } catch (...) {
        return failure;
    }
}

extern "C" int onSeek(void* state, curl_off_t offset, int origin) {
    try {
        auto& body = *static_cast<RequestBody*>(state);
        std::istream& stream = body.request->getRequestBody();
        if (origin == SEEK_SET) {
            stream.seekg(static_cast<std::streamoff>(body.start + offset), std::ios_base::beg);
            body.sent = offset;
        } else if (origin == SEEK_CUR) {
            stream.seekg(static_cast<std::streamoff>(offset), std::ios_base::cur);
            body.sent += offset;
        } else {
            stream.seekg(static_cast<std::streamoff>(offset), std::ios_base::end);
            body.sent =
                static_cast<curl_off_t>(static_cast<long long>(stream.tellg()) - body.start);
        }
        return stream.rdstate() == std::ios_base::goodbit ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    } catch (...) {
        return CURL_SEEKFUNC_FAIL;
    }
}

extern "C" int onProgress(void* request, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded) {
    try {
        // Called through the request's own callback, never a copy, so its state carries over.
        const ProgressCallback& callback =
            static_cast<const HttpRequest*>(request)->getProgressCallback();
        if (!callback) {
            return 0;
        }
        const TransferProgress progress{downloadTotal, downloaded, uploadTotal, uploaded};
        return callback(progress) == ProgressAction::Abort ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace foundation::httpclient_core::curl
