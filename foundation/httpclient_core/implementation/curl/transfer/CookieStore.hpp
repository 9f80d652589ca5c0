#pragma once

#include "curl/common/Logger.hpp"
#include "curl/transfer/CookieJar.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace foundation::httpclient_core::curl {

/// One cookie setting of a client: whether it keeps cookies and, when it does, its jar
/// (CookieJar) and its cookie file, loaded into the jar when the setting takes effect and
/// written from it on save() and on destruction.
///
/// Every handle of the client serves the jar of the setting in force (HandleDefaults); a new
/// setting is a new store, and a handle whose transfer ran with the old one gives what it
/// received to the old jar, which is no longer saved (forgetFile()).
///
/// The file is read through libcurl's own parser, line by line as libcurl's loader takes it
/// (Netscape lines, "#HttpOnly_" lines, "Set-Cookie:" lines), and read and written by the rules
/// of fl::filesystem::readNamedFile and writeNamedFile, waiting for nothing (loads and saves run
/// under the lock of a change of settings and in destructors): a FIFO is refused when loading
/// and needs a reader when saving. Without a file name the store loads and saves nothing.
/// Distinct objects: safe. Shared objects: safe (saves are serialised).
class CookieStore {
public:
    /// For a setting that keeps cookies, makes the jar and loads the file into it when it
    /// exists, without the cookies that have no expiry date when the configuration discards
    /// session cookies (libcurl's new cookie session).
    /// @throws std::invalid_argument when the file exists but cannot be read, is no file to
    ///         read (a FIFO, a socket, a directory) or is larger than
    ///         ClientConfiguration::MAX_COOKIE_FILE_SIZE; std::bad_alloc, CurlRuntimeException.
    CookieStore(const ClientConfiguration& configuration, const Logger& logger);
    /// Saves; a failure is logged (verbose only) and swallowed.
    ~CookieStore();
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    /// The jar, or null for a setting that keeps no cookies.
    const std::shared_ptr<CookieJar>& jar() const noexcept { return jar_; }
    bool keepsCookies() const noexcept { return jar_ != nullptr; }
    /// Whether the configuration asks for the cookie setting this store was made for.
    bool matches(const ClientConfiguration& configuration) const;

    /// Writes every cookie of the jar that has not expired, session cookies too, oldest first,
    /// to the file in Netscape format, replacing a regular file whole (a new file beside it,
    /// renamed over it, with the old one's mode; a new file is its owner's alone), or into a
    /// FIFO or a device. Does nothing without a jar or a file name.
    /// @throws std::runtime_error naming the file and why when it cannot be written.
    void save() const;
    /// Saves; a failure is logged (verbose only) and swallowed.
    void saveQuietly() const noexcept;
    /// From now on saves nothing, also not on destruction: a replaced setting's last requests
    /// must not overwrite what the setting in force saves to the same file.
    void forgetFile() const noexcept;

private:
    void load(const std::string& content, bool discardSessionCookies);

    bool keepCookies_;
    std::u16string configuredFile_;
    bool discardSessionCookies_;
    Logger logger_;
    std::shared_ptr<CookieJar> jar_;
    mutable std::mutex saving_;
    // The file in the form that opens it; guarded by saving_ once the constructor has run.
    mutable std::string file_;
};

}  // namespace foundation::httpclient_core::curl
