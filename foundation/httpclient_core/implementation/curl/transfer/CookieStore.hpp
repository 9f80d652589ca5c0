#pragma once

#include "curl/common/Logger.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace foundation::httpclient_core::curl {

/// The cookie file of a share object that keeps a client's cookie jar: loads the file into
/// the jar when the cookie setting takes effect and writes the jar back on save() and on
/// destruction.
///
/// The jar itself is libcurl's, in the share; every handle of the client reads and fills it
/// under the share's cookie lock. Without a file name the store loads and saves nothing.
/// The file is read and written by the rules of fl::filesystem::readNamedFile and
/// writeNamedFile, waiting for nothing (loads and saves run under the lock of a change of
/// settings and in destructors): a FIFO is refused when loading and needs a reader when saving.
/// Distinct objects: safe. Shared objects: safe (saves are serialised).
class CookieStore {
public:
    /// Loads the file when it exists, without the cookies that have no expiry date when
    /// discardSessionCookies is set (libcurl's new cookie session). The share must outlive the
    /// store.
    /// @throws std::invalid_argument when the file exists but cannot be read, is no file to
    ///         read (a FIFO, a socket, a directory) or is larger than
    ///         ClientConfiguration::MAX_COOKIE_FILE_SIZE; std::bad_alloc, CurlRuntimeException.
    CookieStore(CURLSH* share, std::string file, bool discardSessionCookies, Logger logger);
    /// Saves; a failure is logged (verbose only) and swallowed.
    ~CookieStore();
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    /// Writes every cookie of the jar, session cookies too, to the file in Netscape format,
    /// replacing a regular file whole (a new file beside it, renamed over it, with the old
    /// one's mode; a new file is its owner's alone), or into a FIFO or a device. Does nothing
    /// without a file name.
    /// @throws std::runtime_error naming the file and why when it cannot be written.
    void save();
    /// Saves; a failure is logged (verbose only) and swallowed.
    void saveQuietly() noexcept;
    /// From now on saves nothing, also not on destruction.
    void forgetFile() noexcept;

private:
    CURLSH* share_;
    // Guarded by saving_ once the constructor has run.
    std::string file_;
    Logger logger_;
    std::mutex saving_;
};

}  // namespace foundation::httpclient_core::curl
