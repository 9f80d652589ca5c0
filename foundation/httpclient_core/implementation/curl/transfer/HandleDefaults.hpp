#pragma once

#include "curl/common/Logger.hpp"
#include "curl/transfer/CookieStore.hpp"
#include "curl/transfer/CurlShare.hpp"
#include "curl/transfer/IdleConnectionGuard.hpp"
#include "curl/transfer/TlsMaterial.hpp"

#include <foundation/certificates/TrustStore.hpp>
#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;

/// What a clean easy handle of one client looks like: the stored client configuration with
/// what its TLS files hold, the cookie setting in force (its CookieStore), the share object,
/// the system trust store and the logger whose verbose flag switches the transfer trace.
/// apply() puts these defaults on a handle; per-request options go on top.
///
/// The settings and the cookie store are replaced only under the owning pool's lock; readers
/// take snapshots (settings(), configuration(), cookieStore()), so a handle can be given its
/// defaults outside that lock.
/// Distinct objects: safe. Shared objects: safe for apply() and configuration();
/// setSettings() is serialised by the pool.
class HandleDefaults {
public:
    /// A client configuration with what its TLS files hold, read when it was taken.
    struct Settings {
        explicit Settings(ClientConfiguration settings)
            : configuration(std::move(settings)), tls(configuration) {}

        ClientConfiguration configuration;
        TlsMaterial tls;
    };

    /// Builds the share and takes the process's system trust store; with a configuration that
    /// keeps cookies, the cookie file (if named) is loaded into a jar.
    /// @throws std::bad_alloc, std::runtime_error from the trust store, std::invalid_argument
    ///         for a cookie file that exists but cannot be read.
    HandleDefaults(ClientConfiguration configuration, Logger logger);
    HandleDefaults(const HandleDefaults&) = delete;
    HandleDefaults& operator=(const HandleDefaults&) = delete;

    /// The settings now in force.
    std::shared_ptr<const Settings> settings() const;
    /// The configuration now in force (a part of settings()).
    std::shared_ptr<const ClientConfiguration> configuration() const;
    /// The cookie setting now in force.
    std::shared_ptr<const CookieStore> cookieStore() const;
    /// The settings of a configuration, its TLS files read (they never make it wait): for
    /// setSettings(), outside every lock.
    /// @throws std::bad_alloc
    std::shared_ptr<const Settings> settingsFor(ClientConfiguration configuration) const;
    /// Stores the settings, and the cookie store when one is given (made for it by the caller:
    /// building it loads the cookie file, which may fail before anything is stored).
    void setSettings(std::shared_ptr<const Settings> settings,
                     std::shared_ptr<const CookieStore> cookies = nullptr);
    /// Whether a handle's recorded defaults (CurlEasyHandle::appliedDefaults()) are those of
    /// the configuration now in force: one atomic load, where configuration() takes a lock
    /// that every returning handle of every thread shares.
    bool isCurrent(const std::shared_ptr<const void>& applied) const noexcept {
        return applied != nullptr && applied.get() == current_.load(std::memory_order_acquire);
    }

    /// Sets every default option on a clean handle (new, or after CurlEasyHandle::reset(); or
    /// one that carries these defaults already), with the current configuration. Options whose
    /// clean value is the default are left as they are.
    /// @throws CurlRuntimeException on the first option that fails.
    void apply(CurlEasyHandle& handle) const { apply(handle, settings(), cookieStore()); }
    /// The same with snapshots taken earlier; the handle records the settings
    /// (CurlEasyHandle::appliedDefaults), which keep its TLS material alive, and serves the
    /// store's jar from its next request on (attachCookieJar).
    void apply(CurlEasyHandle& handle, const std::shared_ptr<const Settings>& settings,
               const std::shared_ptr<const CookieStore>& cookies) const;

    /// Whether the configuration now in force runs asynchronous handlers on the I/O thread
    /// (HandlerThread::IOThread), without taking a snapshot.
    bool handlersOnIOThread() const noexcept {
        return handlersOnIOThread_.load(std::memory_order_relaxed);
    }

    /// "Quillmark HTTP Client (<platform>) libcurl/<version>".
    static const std::string& userAgent();

    const certificates::TrustStore& trustStore() const noexcept { return *trustStore_; }

    /// Whether the handles given their defaults now keep cookies.
    bool keepsCookies() const { return cookieStore()->keepsCookies(); }
    /// Writes the cookie jar in force to its cookie file; nothing without a jar or a file.
    /// @throws std::runtime_error when the file cannot be written.
    void saveCookies() const { cookieStore()->save(); }

    /// The TLS context callback (CURLOPT_SSL_CTX_FUNCTION; user data: the trust store): makes
    /// the context trust the store, or answers CURLE_PEER_FAILED_VERIFICATION when it cannot.
    /// Runs on the thread that drives the transfer (the caller's, or the request's I/O thread)
    /// when it opens a TLS connection; the store is read only, by any number of them at once.
    static CURLcode onSslContext(CURL* handle, void* sslContext, void* trustStore);

private:
    std::shared_ptr<const Settings> settings_;
    // The address of settings_'s object. A handle's recorded snapshot keeps its settings
    // alive, so no later settings can reuse the address it compares.
    std::atomic<const void*> current_;
    std::atomic<bool> handlersOnIOThread_{false};
    Logger logger_;
    // Every handle of the client is attached to it until the pool, which destroys its handles
    // first, destroys this.
    CurlShare share_;
    // The process's shared system store as it was when this client was made.
    std::shared_ptr<const certificates::TrustStore> trustStore_;
    // Filled and emptied by libcurl's socket callbacks on every handle of the client, also
    // while the handles and multi handles are cleaned up: the pool's handles go first.
    mutable OpenSockets openSockets_;
    // The jar each handle serves is its own to keep (CookieEngineState), so that what a
    // transfer of a replaced setting receives still has somewhere to go.
    std::shared_ptr<const CookieStore> cookies_;
};

}  // namespace foundation::httpclient_core::curl
