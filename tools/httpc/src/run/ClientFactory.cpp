#include "httpc/run/ClientFactory.hpp"

#include "httpc/cli/ConnectTo.hpp"
#include "httpc/output/ExitCodes.hpp"

#include <httpclient/host/BundleHost.hpp>
#include <httpclient/host/ClientLogFilter.hpp>
#include <httpclient/host/StreamLogService.hpp>

#include <foundation/httpproxy/EnvironmentProxySelector.hpp>
#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <algorithm>
#include <cstdlib>

namespace httpc {

namespace {

using foundation::httpclient_core::ClientConfiguration;
using foundation::httpclient_core::HttpClient;
using foundation::httpproxy::Credentials;
using foundation::httpproxy::Proxy;
using foundation::httpproxy::ProxySelector;

// curl's exit code for a proxy name it cannot use.
constexpr int COULD_NOT_RESOLVE_PROXY = 5;

// Puts -U's credentials on whatever the selector it wraps chooses.
class CredentialedProxySelector : public ProxySelector {
public:
    CredentialedProxySelector(std::shared_ptr<ProxySelector> inner, Credentials credentials)
        : inner_(std::move(inner)), credentials_(std::move(credentials)) {}

    std::vector<Proxy> selectProxies(const std::string& url) const override {
        auto proxies = inner_->selectProxies(url);
        for (auto& proxy : proxies) {
            if (proxy != Proxy::NO_PROXY) {
                proxy = Proxy(proxy.getHost(), proxy.getPort(), credentials_);
            }
        }
        return proxies;
    }

private:
    std::shared_ptr<ProxySelector> inner_;
    Credentials credentials_;
};

// --noproxy: the listed hosts go direct, whatever the selector it wraps would choose.
class NoProxyListSelector : public ProxySelector {
public:
    NoProxyListSelector(std::shared_ptr<ProxySelector> inner, const std::string& list)
        : inner_(std::move(inner)),
          matcher_(foundation::httpproxy::EnvironmentProxySelector::Settings{{}, {}, {}, list}) {}

    std::vector<Proxy> selectProxies(const std::string& url) const override {
        if (matcher_.isExcluded(url)) {
            return {Proxy::NO_PROXY};
        }
        return inner_->selectProxies(url);
    }

private:
    std::shared_ptr<ProxySelector> inner_;
    foundation::httpproxy::EnvironmentProxySelector matcher_;
};

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string environmentValue(const char* name, const char* alternative) {
    const std::string value = environmentValue(name);
    return value.empty() ? environmentValue(alternative) : value;
}

// The environment's proxies; with --noproxy, its list in place of no_proxy's, as with curl.
std::shared_ptr<ProxySelector> environmentSelector(const Options& options) {
    using foundation::httpproxy::EnvironmentProxySelector;
    if (!options.noProxy) {
        return std::make_shared<EnvironmentProxySelector>();
    }
    // The variables as the selector reads them, but for no_proxy: the upper-case HTTP_PROXY
    // stays ignored.
    return std::make_shared<EnvironmentProxySelector>(EnvironmentProxySelector::Settings{
        environmentValue("http_proxy"), environmentValue("https_proxy", "HTTPS_PROXY"),
        environmentValue("all_proxy", "ALL_PROXY"), std::string()});
}

// A digest that no public key has (that of no bytes at all): where curl is given a pin it
// cannot read, no server matches it.
constexpr const char* UNMATCHABLE_PIN = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

bool isSha256Digest(const std::string& digest) {
    return digest.size() == 44 && digest.back() == '=' &&
           digest.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == 43 &&
           std::string("AEIMQUYcgkosw048").find(digest[42]) != std::string::npos;
}

// --pinnedpubkey: "sha256//<digest>[;sha256//<digest>...]", or a public key file.
void applyPinnedPublicKey(const std::string& value, ClientConfiguration& configuration) {
    if (value.rfind("sha256//", 0) != 0) {
        configuration.setPinnedPublicKeyFileUtf8(value);
        return;
    }
    std::vector<std::string> digests;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(';', start);
        end = end == std::string::npos ? value.size() : end;
        const std::string pin = value.substr(start, end - start);
        const std::string digest = pin.rfind("sha256//", 0) == 0 ? pin.substr(8) : std::string();
        digests.push_back(isSha256Digest(digest) ? digest : UNMATCHABLE_PIN);
        start = end + 1;
    }
    configuration.setPinnedPublicKeySha256(std::move(digests));
}

foundation::httpclient_core::TlsVersion tlsVersion(int version) {
    using foundation::httpclient_core::TlsVersion;
    return version == 11   ? TlsVersion::Tls1_1
           : version == 12 ? TlsVersion::Tls1_2
           : version == 13 ? TlsVersion::Tls1_3
                           : TlsVersion::Default;
}

// Transport, TLS and proxy options.
void applyConnectionOptions(const Options& options, ClientConfiguration& configuration) {
    for (const std::string& text : options.connectTo) {
        try {
            configuration.addConnectToRule(connectToRule(text));
        } catch (const TransferError&) {
            // Each transfer fails with it (buildRequest), as curl's do.
        }
    }
    if (options.unixSocket) {
        configuration.setUnixSocketPathUtf8(*options.unixSocket);
    }
    if (options.networkInterface) {
        configuration.setNetworkInterface(*options.networkInterface);
    }
    configuration.setTcpKeepAlive(std::chrono::seconds(options.keepAliveSeconds))
        .setPathAsIs(options.pathAsIs)
        .setTlsVersionMin(tlsVersion(options.tlsMin))
        .setTlsVersionMax(tlsVersion(options.tlsMax))
        .setAlpn(!options.noAlpn)
        .setProxyInsecureSkipCertificateVerification(options.proxyInsecure)
        .setProxyHttp10(options.proxyHttp10)
        .setHaproxyProtocol(options.haproxyProtocol);
    if (options.pinnedPublicKey) {
        applyPinnedPublicKey(*options.pinnedPublicKey, configuration);
    }
    if (options.proxyCaCertFile) {
        configuration.setProxyCertificateFileUtf8(*options.proxyCaCertFile);
    }
    if (options.awsSigV4) {
        configuration.setAwsSigV4(*options.awsSigV4);
    }
}

// curl's order among the proxy options given: the first of these wins.
foundation::httpclient_core::AuthMethods proxyAuthMethodsFor(const Options& options) {
    using foundation::httpclient_core::AuthMethods;
    const unsigned given = options.proxyAuthGiven;
    return (given & Options::ProxyAnyAuth) != 0     ? AuthMethods::Any
           : (given & Options::ProxyNegotiate) != 0 ? AuthMethods::Negotiate
           : (given & Options::ProxyNtlm) != 0      ? AuthMethods::Ntlm
           : (given & Options::ProxyDigest) != 0    ? AuthMethods::Digest
                                                    : AuthMethods::Basic;
}

}  // namespace

ClientConfiguration makeConfiguration(const Options& options) {
    ClientConfiguration configuration;
    configuration.setFollowRedirects(options.followRedirects)
        .setMaxRedirects(options.maxRedirects)
        .setConnectTimeout(options.connectTimeout.value_or(std::chrono::milliseconds(0)))
        .setTransferTimeout(options.maxTime.value_or(std::chrono::milliseconds(0)));
    if (options.speedLimit || options.speedTime) {
        // curl's defaults for the half that is not given.
        configuration.setIdleSpeed(options.speedLimit.value_or(1))
            .setIdleTimeout(options.speedTime.value_or(std::chrono::seconds(30)));
    } else {
        configuration.setIdleTimeout(std::chrono::milliseconds(0));
    }
    if (options.caCertFile) {
        configuration.setCertificateFileUtf8(*options.caCertFile);
    }
    if (options.caPath) {
        configuration.setCertificateDirectoryUtf8(*options.caPath);
    }
    if (options.clientCertificate) {
        configuration.setClientCertificateUtf8(*options.clientCertificate,
                                               options.clientKey.value_or(std::string()),
                                               options.keyPassphrase.value_or(std::string()));
    }
    configuration.setInsecureSkipCertificateVerification(options.insecure);
    if (options.compressed) {
        configuration.setContentDecoding(
            foundation::httpclient_core::ContentDecoding::AllSupported);
    }
    using foundation::httpclient_core::HttpVersionPreference;
    switch (options.httpVersion) {
        case Options::HttpVersion::Http1_1:
            configuration.setHttpVersion(HttpVersionPreference::Http1_1);
            break;
        case Options::HttpVersion::Http2:
            configuration.setHttpVersion(HttpVersionPreference::Http2);
            break;
        case Options::HttpVersion::Default:
            configuration.setHttpVersion(HttpVersionPreference::Http2OverTls);
            break;
        case Options::HttpVersion::Http1_0:
            configuration.setHttpVersion(HttpVersionPreference::Http1_0);
            break;
        case Options::HttpVersion::Http2PriorKnowledge:
            configuration.setHttpVersion(HttpVersionPreference::Http2PriorKnowledge);
            break;
    }
    using foundation::httpclient_core::IpVersion;
    configuration.setIpVersion(options.ipVersion == 4   ? IpVersion::V4
                               : options.ipVersion == 6 ? IpVersion::V6
                                                        : IpVersion::Any);
    for (const auto& resolve : options.resolves) {
        configuration.addHostAddressOverride(resolve.host, resolve.port, resolve.address);
    }
    configuration.setMaxReceiveSpeed(options.rateLimit).setMaxSendSpeed(options.rateLimit);
    if (options.hsts) {
        configuration.setKeepHsts(true).setHstsFileUtf8(*options.hsts);
    }
    applyConnectionOptions(options, configuration);
    using foundation::httpclient_core::AuthMethods;
    configuration.setAuthMethods(options.authMethods.value_or(AuthMethods::Basic))
        .setProxyAuthMethods(proxyAuthMethodsFor(options))
        .setCredentialsOnRedirect(options.locationTrusted)
        .setPostRedirects(options.postRedirects)
        .setRedirectSchemes(options.redirectSchemes)
        .setExpectContinue(true)
        .setProxyTunnel(options.proxyTunnel);
    configuration.setMaxBodySize(options.maxFilesize);
    // As curl: --netrc-optional wins over -n; --netrc-file alone makes the file required.
    using foundation::httpclient_core::NetrcUse;
    if (options.netrc == Options::Netrc::Optional) {
        configuration.setNetrcUse(NetrcUse::Optional);
    } else if (options.netrc == Options::Netrc::Required || options.netrcFile) {
        configuration.setNetrcUse(NetrcUse::Required);
    }
    if (options.netrcFile) {
        configuration.setNetrcFileUtf8(*options.netrcFile);
    }
    if (options.expectContinueTimeout) {
        configuration.setExpectContinueTimeout(*options.expectContinueTimeout);
    }
    return configuration;
}

std::shared_ptr<ProxySelector> makeProxySelector(const Options& options) {
    std::shared_ptr<ProxySelector> selector;
    if (options.proxy && options.proxy->empty()) {
        selector = std::make_shared<foundation::httpproxy::FixedProxySelector>(Proxy::NO_PROXY);
    } else if (options.proxy) {
        auto proxy = foundation::httpproxy::EnvironmentProxySelector::parseProxy(*options.proxy);
        if (!proxy) {
            throw TransferError(COULD_NOT_RESOLVE_PROXY, "Could not use proxy '" + *options.proxy +
                                                             "': not [scheme://]host[:port]");
        }
        selector = std::make_shared<foundation::httpproxy::FixedProxySelector>(*proxy);
    } else {
        selector = environmentSelector(options);
    }
    // As curl: the environment's no_proxy also holds for -x's proxy, unless --noproxy
    // replaces it.
    const std::string noProxy = options.noProxy ? *options.noProxy
                                : options.proxy ? environmentValue("no_proxy", "NO_PROXY")
                                                : std::string();
    if (!noProxy.empty()) {
        selector = std::make_shared<NoProxyListSelector>(std::move(selector), noProxy);
    }
    if (options.proxyUser) {
        const auto colon = options.proxyUser->find(':');
        selector = std::make_shared<CredentialedProxySelector>(
            std::move(selector),
            Credentials(options.proxyUser->substr(0, colon), options.proxyUser->substr(colon + 1)));
    }
    return selector;
}

std::size_t clientsNeeded(const Options& options) {
    // One jar for the run: with cookies, curl's transfers see what the others received. A
    // client's jar is its own, so they share one client (which queues what it cannot run).
    // The same for the HSTS cache, which each client would otherwise write over the others'.
    if (!options.parallel || options.keepsCookies() || options.hsts) {
        return 1;
    }
    const std::size_t atOnce = std::min<std::size_t>(options.parallelMax, options.transfers.size());
    return std::max<std::size_t>(1, (atOnce + TRANSFERS_PER_CLIENT - 1) / TRANSFERS_PER_CLIENT);
}

std::vector<std::shared_ptr<HttpClient>> makeClients(const ClientConfiguration& configuration,
                                                     std::shared_ptr<ProxySelector> proxySelector,
                                                     std::size_t count) {
    // Only the client's lines (and those only with -v) belong on httpc's stderr, not what the
    // framework's runtime logs through the same service.
    auto log = std::make_shared<httpclient::host::ClientLogFilter>(
        std::make_shared<httpclient::host::StreamLogService>());
    httpclient::host::BundleHost::Settings settings;
    settings.proxySelector = std::move(proxySelector);
    settings.logService = std::move(log);
    auto host = std::make_shared<httpclient::host::BundleHost>(std::move(settings));
    std::vector<std::shared_ptr<HttpClient>> clients;
    for (std::size_t i = 0; i < count; ++i) {
        // The bundle's client is made with the default configuration and the options' in force.
        auto client = host->makeClient(configuration);
        // The framework runs the bundle the client's code lives in: it must outlast the client.
        HttpClient* raw = client.get();
        std::shared_ptr<HttpClient> result(raw, [host, client](HttpClient*) mutable {
            client.reset();
            host.reset();
        });
        clients.push_back(std::move(result));
    }
    return clients;
}

}  // namespace httpc
