#pragma once

#include "curl/common/Logger.hpp"
#include "curl/transfer/CookieStore.hpp"
#include "curl/transfer/CurlShare.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <memory>
#include <string>

namespace foundation::httpclient_core::curl {

/// The share object of one cookie setting of a client, with its jar and cookie file when the
/// setting keeps cookies. Every easy handle of the client is attached to the share in force
/// when it got its defaults, and keeps it alive (CurlEasyHandle::setShareOwner).
///
/// A handle never moves to another share: libcurl keeps a handle's cookie engine across
/// curl_easy_reset, so a handle given the new setting could still read and fill the old jar.
/// When the setting changes the client makes a new share, and the handles of the old one are
/// destroyed instead of being lent again.
/// Distinct objects: safe. Shared objects: safe.
class CookieShare {
public:
    /// Builds the share and, for a setting that keeps cookies, loads the cookie file into it
    /// (without its session cookies when the configuration discards them).
    /// @throws std::invalid_argument for a cookie file that exists but cannot be read;
    ///         std::bad_alloc, CurlRuntimeException.
    CookieShare(const ClientConfiguration& configuration, const Logger& logger);
    CookieShare(const CookieShare&) = delete;
    CookieShare& operator=(const CookieShare&) = delete;

    CURLSH* get() const noexcept { return share_.get(); }
    bool keepsCookies() const noexcept { return store_ != nullptr; }
    /// Whether the configuration asks for the cookie setting this share was made for.
    bool matches(const ClientConfiguration& configuration) const;

    /// Writes the jar to the cookie file; nothing without a store or a file.
    /// @throws std::runtime_error when the file cannot be written.
    void save() const;
    /// Saves, logging a failure instead of throwing.
    void saveQuietly() const noexcept;
    /// Lets go of the cookie file: a replaced share writes nothing more, so that its last
    /// requests cannot overwrite what the share in force saves to the same file.
    void forgetFile() const noexcept;

private:
    bool keepCookies_;
    std::u16string file_;
    bool discardSessionCookies_;
    CurlShare share_;
    // After the share it saves from, so that it is destroyed (and saves) first.
    std::unique_ptr<CookieStore> store_;
};

}  // namespace foundation::httpclient_core::curl
