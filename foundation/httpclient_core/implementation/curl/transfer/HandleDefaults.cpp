#include "curl/transfer/HandleDefaults.hpp"

#include "curl/common/OptionSwitch.hpp"
#include "curl/common/RunningLibcurl.hpp"
#include "curl/common/TransferTrace.hpp"
#include "curl/transfer/CookieEngine.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/HstsEngine.hpp"
#include "curl/transfer/IdleConnectionGuard.hpp"
#include "curl/transfer/RequestSetup.hpp"

#include <openssl/ssl.h>

#include <stdexcept>

#ifndef HTTPCLIENT_PLATFORM_TAG
#define HTTPCLIENT_PLATFORM_TAG "unknown"
#endif

namespace foundation::httpclient_core::curl {

namespace {

bool follows(const ClientConfiguration& configuration) noexcept {
    return configuration.retryPolicy().repeats() || configuration.requestObserver() != nullptr;
}

}  // namespace

HandleDefaults::HandleDefaults(ClientConfiguration configuration, Logger logger)
    : logger_(std::move(logger)),
      trustStore_(certificates::TrustStore::systemStore(
          certificates::TrustStore::Usage::ServerAuthentication)) {
    settings_ = settingsFor(std::move(configuration));
    cookies_ = std::make_shared<const CookieStore>(settings_->configuration, logger_);
    hsts_ = HstsStore::forConfiguration(settings_->configuration, logger_);
    current_.store(settings_.get(), std::memory_order_release);
    handlersOnIOThread_.store(settings_->configuration.handlerThread() == HandlerThread::IOThread,
                              std::memory_order_relaxed);
    followsRequests_.store(follows(settings_->configuration), std::memory_order_relaxed);
}

std::shared_ptr<const HandleDefaults::Settings> HandleDefaults::settings() const {
    return std::atomic_load(&settings_);
}

std::shared_ptr<const ClientConfiguration> HandleDefaults::configuration() const {
    std::shared_ptr<const Settings> snapshot = settings();
    const ClientConfiguration* configuration = &snapshot->configuration;
    return std::shared_ptr<const ClientConfiguration>(snapshot, configuration);
}

std::shared_ptr<const HandleDefaults::Settings> HandleDefaults::settingsFor(
    ClientConfiguration configuration) const {
    return std::make_shared<const Settings>(std::move(configuration));
}

std::shared_ptr<const CookieStore> HandleDefaults::cookieStore() const {
    return std::atomic_load(&cookies_);
}

void HandleDefaults::setSettings(std::shared_ptr<const Settings> stored,
                                 std::shared_ptr<const CookieStore> cookies) {
    if (cookies != nullptr) {
        std::atomic_store(&cookies_, std::move(cookies));
    }
    const void* address = stored.get();
    handlersOnIOThread_.store(stored->configuration.handlerThread() == HandlerThread::IOThread,
                              std::memory_order_relaxed);
    followsRequests_.store(follows(stored->configuration), std::memory_order_relaxed);
    std::atomic_store(&settings_, std::move(stored));
    current_.store(address, std::memory_order_release);
}

const std::string& HandleDefaults::userAgent() {
    // libcurl's version cannot change while the library is loaded: compose the text once.
    static const std::string agent = [] {
        std::string text = "Quillmark HTTP Client (" HTTPCLIENT_PLATFORM_TAG ") libcurl/";
        return text + RunningLibcurl::get().version();
    }();
    return agent;
}

void HandleDefaults::apply(CurlEasyHandle& handle, const std::shared_ptr<const Settings>& settings,
                           const std::shared_ptr<const CookieStore>& cookies) const {
    handle.setAppliedDefaults(nullptr);
    const bool verbose = logger_.isVerbose();
    handle.setOption(CURLOPT_SHARE, share_.get());
    // The handle's own cookie engine serves the jar in force; without one it keeps nothing.
    attachCookieJar(handle, cookies->jar(), verbose);
    handle.setOption(CURLOPT_NOSIGNAL, SWITCH_ON);
    handle.setOption(CURLOPT_PROTOCOLS_STR, "http,https");
    handle.setOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // What a clean handle already has is not set again (each option costs libcurl a call on
    // every request): no body suppression (NOBODY 0), Basic as the only authentication method
    // for server and proxy, no user name or password of either (null: an empty user name would
    // count as one, and with Basic allowed libcurl would send "Basic Og==" unasked), proxy port
    // 0 and no progress calls. Any authentication method is allowed only where credentials
    // exist (a URL's user-info, a proxy's credentials: request setup widens these then); with
    // NTLM among the wanted methods, libcurl inspects every idle connection before reusing one.
    // The empty proxy stays explicit: libcurl's default (null) would read the environment.
    handle.setOption(CURLOPT_PROXY, "");
    // The proxy selector alone decides: without a list of its own libcurl would read no_proxy
    // from the environment and send direct what the selector routed through a proxy.
    handle.setOption(CURLOPT_NOPROXY, "");
    // The configuration's options switch the trace on where either it or the log wants it.
    handle.traceTarget().log = verbose ? logger_.service().get() : nullptr;
    handle.openSockets() = &openSockets_;
    handle.setOption(CURLOPT_SOCKOPTFUNCTION, &onSocketOpened);
    handle.setOption(CURLOPT_SOCKOPTDATA, static_cast<void*>(&openSockets_));
    handle.setOption(CURLOPT_CLOSESOCKETFUNCTION, &onSocketClosed);
    handle.setOption(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&openSockets_));
    handle.setOption(CURLOPT_PREREQFUNCTION, &onPreRequest);
    handle.setOption(CURLOPT_PREREQDATA, static_cast<void*>(&handle));
    handle.setOption(CURLOPT_USERAGENT, userAgent().c_str());
    HstsEngine::attach(handle, hsts());
    // The configuration attaches the store, unless it names CAs of its own.
    handle.systemTrustStore() = trustStore_.get();
    handle.defaultTlsMaterial() = &settings->tls;
    handle.defaultConfiguration() = &settings->configuration;
    applyConfiguration(handle, settings->configuration, settings->tls);
    handle.setAppliedDefaults(settings);
}

CURLcode HandleDefaults::onSslContext(CURL*, void* sslContext, void* trustStore) {
    try {
        certificates::attachTrustStoreToSSLCTX(
            *static_cast<const certificates::TrustStore*>(trustStore),
            static_cast<SSL_CTX*>(sslContext));
        return CURLE_OK;
    } catch (...) {
        return CURLE_PEER_FAILED_VERIFICATION;
    }
}

}  // namespace foundation::httpclient_core::curl
