#include "curl/transfer/ConfigurationCheck.hpp"

#include "curl/common/RunningLibcurl.hpp"

#include <foundation/httpclient_core/HttpHeaders.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace foundation::httpclient_core::curl {

namespace {

[[noreturn]] void refuse(const char* setting, const std::string& why) {
    throw std::invalid_argument(std::string("ClientConfiguration: ") + setting + " " + why);
}

void checkNotNegative(const char* setting, std::chrono::milliseconds value) {
    if (value.count() < 0) {
        refuse(setting, std::to_string(value.count()) + " ms is negative");
    }
}

void checkPath(const char* setting, const std::u16string& path) {
    if (path.find(u'\0') != std::u16string::npos) {
        refuse(setting, "holds a NUL character");
    }
    try {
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
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

void checkContentDecoding(const ClientConfiguration& configuration) {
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
        if (encoding.empty() || !std::all_of(encoding.begin(), encoding.end(), isTokenCharacter)) {
            refuse("contentEncodings", quoted(encoding) + " is not a coding name");
        }
        const bool known = std::any_of(
            supported.begin(), supported.end(),
            [&](const std::string& name) { return HttpHeaders::namesEqual(name, encoding); });
        if (!known) {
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
    if (configuration.clientCertificateFile().empty()) {
        if (!configuration.clientKeyFile().empty()) {
            refuse("clientKeyFile", "is set without a clientCertificateFile");
        }
        if (!configuration.clientKeyPassphrase().empty()) {
            refuse("clientKeyPassphrase", "is set without a clientCertificateFile");
        }
    }
    if (configuration.clientKeyPassphrase().find('\0') != std::string::npos) {
        refuse("clientKeyPassphrase", "holds a NUL character");
    }
}

bool isNumericAddress(const std::string& address) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

void checkHostAddressOverrides(const ClientConfiguration& configuration) {
    std::set<std::pair<std::string, std::uint16_t>> seen;
    for (const HostAddressOverride& entry : configuration.hostAddressOverrides()) {
        const std::string name = quoted(entry.host) + ":" + std::to_string(entry.port);
        // libcurl parses "host:port:address": a colon, blank or control character in the host
        // would shift the fields.
        const bool plainHost = !entry.host.empty() && entry.host.size() <= 253 &&
                               std::all_of(entry.host.begin(), entry.host.end(), [](char c) {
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
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!seen.emplace(host, entry.port).second) {
            refuse("hostAddressOverrides", name + " is named twice");
        }
    }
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
    if (httpVersion < 0 || httpVersion > static_cast<int>(HttpVersionPreference::Http2)) {
        refuse("httpVersion", std::to_string(httpVersion) + " is not an HttpVersionPreference");
    }
    if (configuration.httpVersion() == HttpVersionPreference::Http2) {
        if (!RunningLibcurl::get().has(CURL_VERSION_HTTP2)) {
            refuse("httpVersion", "Http2: this libcurl has no HTTP/2 support");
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
    checkPath("cookieFile", configuration.cookieFile());
    if (configuration.discardsSessionCookies() && configuration.cookieFile().empty()) {
        refuse("discardSessionCookies", "is set without a cookieFile to load");
    }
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
