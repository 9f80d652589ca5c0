#include "curl/transfer/ConfigurationCheck.hpp"

#include "curl/common/RunningLibcurl.hpp"

#include <foundation/httpclient_core/HttpHeaders.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace foundation::httpclient_core::curl {

namespace {

// Joins the parts with single spaces, so callers pass a phrase that continues the setting's name:
// "ClientConfiguration: maxRedirects -2 is below -1 (no limit)".
[[noreturn]] void refuse(const char* setting, const std::string& why) {
    throw std::invalid_argument(std::string("ClientConfiguration: ") + setting + " " + why);
}

// Zero passes; only values below it are refused.
void checkNotNegative(const char* setting, std::chrono::milliseconds value) {
    if (value.count() < 0) {
        refuse(setting, std::to_string(value.count()) + " ms is negative");
    }
}

void checkPath(const char* setting, const std::u16string& path) {
    // A C string ends at its first NUL, so such a path would name a different, shorter file once
    // handed to a C interface.
    if (path.find(u'\0') != std::u16string::npos) {
        refuse(setting, "holds a NUL character");
    }
    try {
        // Only whether the conversion throws matters, so its result is dropped. Exceptions other
        // than std::invalid_argument pass through unchanged.
        static_cast<void>(fl::filesystem::detail::to_filesystem(path));
    } catch (const std::invalid_argument& failure) {
        refuse(setting, std::string("is not a valid path: ") + failure.what());
    }
}

// A token of the field grammar: what a coding name, or a method name, may consist of.
bool isTokenCharacter(char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // The view's length leaves out the literal's terminator, so a NUL character is not found and
    // counts as no token character; strchr would have matched it.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

void checkContentDecoding(const ClientConfiguration& configuration) {
    // The list of codings is looked at for Listed alone; under Off or AllSupported its contents
    // are ignored, even if they name something unknown.
    switch (configuration.contentDecoding()) {
        case ContentDecoding::Off:
        case ContentDecoding::AllSupported:
            return;
        case ContentDecoding::Listed:
            break;
        default:
            refuse("contentDecoding",
                   std::to_string(static_cast<int>(configuration.contentDecoding())) +
                       " is not a ContentDecoding value");
    }
    const std::vector<std::string>& encodings = configuration.contentEncodings();
    if (encodings.empty()) {
        refuse("contentEncodings", "is empty; ContentDecoding::Off sends none");
    }
    const std::vector<std::string> supported = supportedContentEncodings();
    for (const std::string& encoding : encodings) {
        // Comes before the lookup so that a whole list in one entry, such as "gzip, br", is
        // reported as a malformed name (the comma and the blank are no token characters) and not
        // as a coding libcurl lacks.
        if (encoding.empty() || !std::all_of(encoding.begin(), encoding.end(), isTokenCharacter)) {
            refuse("contentEncodings", quoted(encoding) + " is not a coding name");
        }
        const bool known = std::any_of(
            supported.begin(), supported.end(),
            [&](const std::string& name) { return HttpHeaders::namesEqual(name, encoding); });
        if (!known) {
            // Built only on failure, to tell the user what would have been accepted, for example
            // "gzip, deflate, identity".
            std::string names;
            for (const std::string& name : supported) {
                names += (names.empty() ? "" : ", ") + name;
            }
            refuse("contentEncodings",
                   quoted(encoding) + " cannot be decoded by this libcurl (it can: " + names + ")");
        }
    }
}

void checkClientCertificate(const ClientConfiguration& configuration) {
    checkPath("clientCertificateFile", configuration.clientCertificateFile());
    checkPath("clientKeyFile", configuration.clientKeyFile());
    // A key or passphrase alone has nothing to belong to. The reverse is allowed: a certificate
    // without a separate key file passes.
    if (configuration.clientCertificateFile().empty()) {
        if (!configuration.clientKeyFile().empty()) {
            refuse("clientKeyFile", "is set without a clientCertificateFile");
        }
        if (!configuration.clientKeyPassphrase().empty()) {
            refuse("clientKeyPassphrase", "is set without a clientCertificateFile");
        }
    }
    // Applies with or without a certificate, though without one a non-empty passphrase has already
    // been refused above.
    if (configuration.clientKeyPassphrase().find('\0') != std::string::npos) {
        refuse("clientKeyPassphrase", "holds a NUL character");
    }
}

bool isNumericAddress(const std::string& address) {
    // Sized for IPv6, the larger of the two results, so either call can write to it. The bytes are
    // not used, just the return value 1 for a well-formed address.
    unsigned char buffer[sizeof(in6_addr)];
    // inet_pton does no name lookup, so this never touches the network. "::1" passes, while
    // "[::1]" and "localhost" do not.
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

void checkHostAddressOverrides(const ClientConfiguration& configuration) {
    // Pairs of lower-cased host and port already met; the same host may appear again with another
    // port.
    std::set<std::pair<std::string, std::uint16_t>> seen;
    for (const HostAddressOverride& entry : configuration.hostAddressOverrides()) {
        const std::string name = quoted(entry.host) + ":" + std::to_string(entry.port);
        // libcurl parses "host:port:address": a colon, blank or control character in the host
        // would shift the fields.
        const bool plainHost = !entry.host.empty() && entry.host.size() <= 253 &&
                               std::all_of(entry.host.begin(), entry.host.end(), [](char c) {
                                   // The cast matters where char is signed: a byte above 0x7f
                                   // would be negative and fail the comparison with 0x20 as if it
                                   // were a control character.
                                   return static_cast<unsigned char>(c) > 0x20 && c != 0x7f &&
                                          c != ':' && c != ',' && c != '[' && c != ']' && c != '/';
                               });
        if (!plainHost) {
            refuse("hostAddressOverrides", name + ": the host is not a host name");
        }
        if (entry.port == 0) {
            refuse("hostAddressOverrides", name + ": port 0 is not a port");
        }
        if (!isNumericAddress(entry.address)) {
            refuse("hostAddressOverrides",
                   name + ": " + quoted(entry.address) + " is not a numeric IPv4 or IPv6 address");
        }
        std::string host = entry.host;
        // Host names are case-insensitive, so "Example.com" and "example.com" on port 443 count as
        // one entry. The lambda takes unsigned char because std::tolower is undefined for negative
        // values other than EOF.
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!seen.emplace(host, entry.port).second) {
            refuse("hostAddressOverrides", name + " is named twice");
        }
    }
}

// The retry policy: the rules themselves work with any values, but these mean nothing a
// caller could have wanted.
void checkRetryPolicy(const RetryPolicy& policy) {
    if (policy.maxAttempts() == 0) {
        refuse("retryPolicy.maxAttempts",
               "0 is not a number of attempts (at least 1; 1 repeats none)");
    }
    checkNotNegative("retryPolicy.initialDelay", policy.initialDelay());
    checkNotNegative("retryPolicy.maxDelay", policy.maxDelay());
    checkNotNegative("retryPolicy.maxRetryAfter", policy.maxRetryAfter());
    checkNotNegative("retryPolicy.budget", policy.budget());
    if (!(policy.multiplier() >= 1.0) || !std::isfinite(policy.multiplier())) {
        refuse("retryPolicy.multiplier",
               std::to_string(policy.multiplier()) + " is not a factor of 1 or more");
    }
    if (!(policy.jitter() >= 0.0 && policy.jitter() <= 1.0)) {
        refuse("retryPolicy.jitter", std::to_string(policy.jitter()) + " is not within [0, 1]");
    }
}

// A host as libcurl's "host:port:..." lists can carry it: a name or an IPv4 address without
// colons, blanks or controls, or an IPv6 address (bracketed when the list is composed).
bool isListableHost(const std::string& host) {
    if (host.find(':') != std::string::npos) {
        return isNumericAddress(host);
    }
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && c != ',' && c != '[' &&
               c != ']' && c != '/';
    });
}

void checkConnectToRules(const ClientConfiguration& configuration) {
    for (const ConnectToRule& rule : configuration.connectToRules()) {
        const std::string name = quoted(rule.host) + ":" + std::to_string(rule.port) + " to " +
                                 quoted(rule.targetHost) + ":" + std::to_string(rule.targetPort);
        if (!rule.host.empty() && !isListableHost(rule.host)) {
            refuse("connectToRules", name + ": the host is not a host name or address");
        }
        if (!rule.targetHost.empty() && !isListableHost(rule.targetHost)) {
            refuse("connectToRules", name + ": the target is not a host name or address");
        }
    }
}

// The longest path a Unix socket address holds (sun_path, less its terminating zero byte).
constexpr std::size_t MAX_UNIX_SOCKET_PATH = 107;

void checkUnixSocketPath(const ClientConfiguration& configuration) {
    const std::u16string& path = configuration.unixSocketPath();
    checkPath("unixSocketPath", path);
    if (path.empty()) {
        return;
    }
    const std::string native = fl::filesystem::detail::to_filesystem(path).string();
    if (native.size() > MAX_UNIX_SOCKET_PATH) {
        refuse("unixSocketPath", "is " + std::to_string(native.size()) + " bytes long, above the " +
                                     std::to_string(MAX_UNIX_SOCKET_PATH) +
                                     " that a Unix socket address holds");
    }
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void checkNetworkInterface(const ClientConfiguration& configuration) {
    const std::string& name = configuration.networkInterface();
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
    });
    if (!plain) {
        refuse("networkInterface", quoted(name) + " holds a blank or control character");
    }
    for (std::string_view prefix : {std::string_view("if!"), std::string_view("host!")}) {
        if (startsWith(name, prefix) && name.size() == prefix.size()) {
            refuse("networkInterface",
                   quoted(name) + " names nothing after its \"" + std::string(prefix) + "\"");
        }
    }
}

// Linux's bounds for TCP_KEEPIDLE and TCP_KEEPINTVL; libcurl ignores a value the system
// refuses, which would leave the probes at the system's defaults without a word.
constexpr long MAX_KEEPALIVE_SECONDS = 32767;

void checkTls(const ClientConfiguration& configuration) {
    const auto valid = [](TlsVersion version) {
        const auto value = static_cast<int>(version);
        return value >= 0 && value <= static_cast<int>(TlsVersion::Tls1_3);
    };
    for (const auto& [setting, version] :
         {std::pair<const char*, TlsVersion>{"tlsVersionMin", configuration.tlsVersionMin()},
          std::pair<const char*, TlsVersion>{"tlsVersionMax", configuration.tlsVersionMax()}}) {
        if (!valid(version)) {
            refuse(setting, std::to_string(static_cast<int>(version)) + " is not a TlsVersion");
        }
    }
    const TlsVersion lowest = configuration.tlsVersionMin() == TlsVersion::Default
                                  ? TlsVersion::Tls1_1
                                  : configuration.tlsVersionMin();
    if (configuration.tlsVersionMax() != TlsVersion::Default &&
        static_cast<int>(configuration.tlsVersionMax()) < static_cast<int>(lowest)) {
        refuse("tlsVersionMax", "is below tlsVersionMin: no TLS version is left to offer");
    }
    checkPath("pinnedPublicKeyFile", configuration.pinnedPublicKeyFile());
    for (const std::string& digest : configuration.pinnedPublicKeySha256()) {
        // 32 bytes in base64: 43 characters and one "=".
        const bool base64 =
            digest.size() == 44 && digest.back() == '=' &&
            std::all_of(digest.begin(), digest.end() - 1,
                        [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                                   c == '/';
                        }) &&
            std::string_view("AEIMQUYcgkosw048").find(digest[42]) != std::string_view::npos;
        if (!base64) {
            refuse("pinnedPublicKeySha256", quoted(digest) + " is not a base64 SHA-256 digest");
        }
    }
    checkPath("proxyCertificateFile", configuration.proxyCertificateFile());
}

// libcurl's "provider1[:provider2[:region[:service]]]": each part goes into a header name or a
// signed scope, and libcurl cuts one longer than 64 bytes.
void checkAwsSigV4(const ClientConfiguration& configuration) {
    const std::string& value = configuration.awsSigV4();
    if (value.empty()) {
        return;
    }
    std::vector<std::string> parts(1);
    for (char c : value) {
        if (c == ':') {
            parts.emplace_back();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                   c == '.') {
            parts.back() += c;
        } else {
            refuse("awsSigV4", quoted(value) +
                                   " holds a character that is not a letter, digit, "
                                   "'-', '_' or '.'");
        }
    }
    if (parts.size() > 4) {
        refuse("awsSigV4", quoted(value) + " has more than provider1:provider2:region:service");
    }
    if (parts.front().empty()) {
        refuse("awsSigV4", quoted(value) + " names no provider");
    }
    for (const std::string& part : parts) {
        if (part.size() > 64) {
            refuse("awsSigV4", quoted(value) + " has a part longer than 64 characters");
        }
    }
}

void checkConnectionSettings(const ClientConfiguration& configuration) {
    checkConnectToRules(configuration);
    checkUnixSocketPath(configuration);
    checkNetworkInterface(configuration);
    const auto keepAlive = configuration.tcpKeepAlive().count();
    if (keepAlive < 0 || keepAlive > MAX_KEEPALIVE_SECONDS) {
        refuse("tcpKeepAlive", std::to_string(keepAlive) + " s is outside 0 (off) to " +
                                   std::to_string(MAX_KEEPALIVE_SECONDS));
    }
    checkTls(configuration);
    checkAwsSigV4(configuration);
}

void checkAuthMethods(const char* setting, AuthMethods methods) {
    const auto bits = static_cast<unsigned>(methods);
    if (bits == 0) {
        refuse(setting, "is empty: no method to answer a challenge with");
    }
    if ((bits & ~static_cast<unsigned>(AuthMethods::Any)) != 0) {
        refuse(setting, std::to_string(bits) + " has bits outside AuthMethods::Any");
    }
    if (authMethodsOption(methods) == 0) {
        refuse(setting, std::to_string(bits) + " names no method this libcurl has");
    }
}

}  // namespace

unsigned long authMethodsOption(AuthMethods methods) {
    const RunningLibcurl& running = RunningLibcurl::get();
    unsigned long option = 0;
    if (contains(methods, AuthMethods::Basic)) {
        option |= CURLAUTH_BASIC;
    }
    if (contains(methods, AuthMethods::Digest)) {
        option |= CURLAUTH_DIGEST;
    }
    if (contains(methods, AuthMethods::Negotiate) && running.has(CURL_VERSION_SPNEGO)) {
        option |= CURLAUTH_NEGOTIATE;
    }
    if (contains(methods, AuthMethods::Ntlm) && running.has(CURL_VERSION_NTLM)) {
        option |= CURLAUTH_NTLM;
    }
    return option;
}

std::vector<std::string> supportedContentEncodings() {
    std::vector<std::string> names;
    const RunningLibcurl& running = RunningLibcurl::get();
    if (running.has(CURL_VERSION_LIBZ)) {
        names.emplace_back("gzip");
        names.emplace_back("deflate");
    }
    if (running.has(CURL_VERSION_BROTLI)) {
        names.emplace_back("br");
    }
    if (running.has(CURL_VERSION_ZSTD)) {
        names.emplace_back("zstd");
    }
    names.emplace_back("identity");
    return names;
}

void checkConfiguration(const ClientConfiguration& configuration) {
    if (configuration.maxRedirects() < -1) {
        refuse("maxRedirects",
               std::to_string(configuration.maxRedirects()) + " is below -1 (no limit)");
    }
    if (configuration.idleSpeed() < 0) {
        refuse("idleSpeed", std::to_string(configuration.idleSpeed()) + " B/s is negative");
    }
    checkNotNegative("connectTimeout", configuration.connectTimeout());
    checkNotNegative("transferTimeout", configuration.transferTimeout());
    checkNotNegative("idleTimeout", configuration.idleTimeout());
    checkPath("certificateFile", configuration.certificateFile());
    checkPath("certificateDirectory", configuration.certificateDirectory());
    checkContentDecoding(configuration);
    checkClientCertificate(configuration);
    const auto httpVersion = static_cast<int>(configuration.httpVersion());
    if (httpVersion < 0 ||
        httpVersion > static_cast<int>(HttpVersionPreference::Http2PriorKnowledge)) {
        refuse("httpVersion", std::to_string(httpVersion) + " is not an HttpVersionPreference");
    }
    if (configuration.httpVersion() == HttpVersionPreference::Http2 ||
        configuration.httpVersion() == HttpVersionPreference::Http2PriorKnowledge) {
        if (!RunningLibcurl::get().has(CURL_VERSION_HTTP2)) {
            refuse("httpVersion",
                   std::string(configuration.httpVersion() == HttpVersionPreference::Http2
                                   ? "Http2"
                                   : "Http2PriorKnowledge") +
                       ": this libcurl has no HTTP/2 support");
        }
    }
    const auto handlerThread = static_cast<int>(configuration.handlerThread());
    if (handlerThread < 0 || handlerThread > static_cast<int>(HandlerThread::IOThread)) {
        refuse("handlerThread", std::to_string(handlerThread) + " is not a HandlerThread");
    }
    const auto ipVersion = static_cast<int>(configuration.ipVersion());
    if (ipVersion < 0 || ipVersion > static_cast<int>(IpVersion::V6)) {
        refuse("ipVersion", std::to_string(ipVersion) + " is not an IpVersion");
    }
    if (configuration.maxReceiveSpeed() < 0) {
        refuse("maxReceiveSpeed",
               std::to_string(configuration.maxReceiveSpeed()) + " B/s is negative");
    }
    if (configuration.maxSendSpeed() < 0) {
        refuse("maxSendSpeed", std::to_string(configuration.maxSendSpeed()) + " B/s is negative");
    }
    checkHostAddressOverrides(configuration);
    checkAuthMethods("authMethods", configuration.authMethods());
    checkAuthMethods("proxyAuthMethods", configuration.proxyAuthMethods());
    checkNotNegative("expectContinueTimeout", configuration.expectContinueTimeout());
    const auto netrcUse = static_cast<int>(configuration.netrcUse());
    if (netrcUse < 0 || netrcUse > static_cast<int>(NetrcUse::Required)) {
        refuse("netrcUse", std::to_string(netrcUse) + " is not a NetrcUse");
    }
    checkPath("netrcFile", configuration.netrcFile());
    if (configuration.maxBodySize() < 0) {
        refuse("maxBodySize", std::to_string(configuration.maxBodySize()) + " B is negative");
    }
    if ((static_cast<unsigned>(configuration.postRedirects()) &
         ~static_cast<unsigned>(PostRedirects::All)) != 0) {
        refuse("postRedirects",
               std::to_string(static_cast<unsigned>(configuration.postRedirects())) +
                   " has bits outside PostRedirects::All");
    }
    const auto schemes = static_cast<unsigned>(configuration.redirectSchemes());
    if (schemes == 0 || (schemes & ~static_cast<unsigned>(RedirectSchemes::All)) != 0) {
        refuse("redirectSchemes",
               std::to_string(schemes) +
                   (schemes == 0 ? " names no scheme" : " has bits outside RedirectSchemes::All"));
    }
    checkPath("cookieFile", configuration.cookieFile());
    if (configuration.discardsSessionCookies() && configuration.cookieFile().empty()) {
        refuse("discardSessionCookies", "is set without a cookieFile to load");
    }
    checkRetryPolicy(configuration.retryPolicy());
    checkPath("hstsFile", configuration.hstsFile());
    checkConnectionSettings(configuration);
}

long transferCapacity(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread) {
    // With either 0 no handle is ever made, and every request would wait for ever.
    if (maxThreads == 0) {
        refuse("maxThreads", "0 is not a number of threads (at least 1)");
    }
    if (maxRequestsPerThread == 0) {
        refuse("maxRequestsPerThread", "0 is not a number of requests (at least 1)");
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
    if (maxRequestsPerThread > largest / maxThreads) {
        refuse("maxThreads * maxRequestsPerThread",
               std::to_string(maxThreads) + " * " + std::to_string(maxRequestsPerThread) +
                   " is above " + std::to_string(largest) +
                   ", the most transfers a client can count (libcurl's connection limit is a "
                   "long)");
    }
    return static_cast<long>(maxThreads * maxRequestsPerThread);
}

void checkPoolSizes(const ClientConfiguration& configuration, std::uint64_t maxExecutors) {
    static_cast<void>(
        transferCapacity(configuration.maxThreads(), configuration.maxRequestsPerThread()));
    if (configuration.maxThreads() > maxExecutors) {
        refuse("maxThreads", std::to_string(configuration.maxThreads()) + " is above " +
                                 std::to_string(maxExecutors) +
                                 ", the most I/O executors a client can make room for");
    }
}

}  // namespace foundation::httpclient_core::curl
