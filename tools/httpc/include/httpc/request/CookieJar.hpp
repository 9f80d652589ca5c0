#pragma once

#include "httpc/cli/Options.hpp"

#include <fl/filesystem/Waiting.hpp>
#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace httpc {

/// The cookies of one run, for -b with files, -c and -j: the client keeps its jar in a private
/// file of its own, in a new folder under the temporary directory, which starts as the -b files
/// one after the other and which the client writes on request; -c's file is made from it after
/// each URL, as curl does. The folder goes with the object, so the object must outlive the
/// client.
///
/// The -b files are read as curl reads them (a FIFO waits for its writer, "-" is not special);
/// those that do not exist or cannot be read are left out, as with curl. Together they may
/// hold ClientConfiguration::MAX_COOKIE_FILE_SIZE bytes, what the client reads back. -c's file
/// is written by fl::filesystem::writeNamedFile's rules: a link followed, a regular file
/// replaced at once, a FIFO (once it has a reader) or a device written into.
class CookieJar {
public:
    /// Nothing when the options keep no cookies.
    /// @param waiting how the -b files and -c's file wait for a FIFO's other end.
    /// @throws std::runtime_error when the private folder or file cannot be made;
    ///         TransferError (exit code 26) when the -b files hold more than the client reads;
    ///         fl::filesystem::FileError (operation_canceled) when a wait was ended.
    static std::unique_ptr<CookieJar> forOptions(const Options& options,
                                                 fl::filesystem::Waiting waiting);
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    /// Gives the configuration the private file (and -j).
    void configure(foundation::httpclient_core::ClientConfiguration& configuration) const;

    /// Has the client save its jar, then writes -c's file (a new one readable by its owner
    /// only) or standard output, in curl's layout: its header, the newest cookie first. Does
    /// nothing without -c.
    /// @return a warning for standard error, empty when all went well or the write was
    ///         interrupted: as with curl, a jar that cannot be written does not change the exit
    ///         code.
    std::string write(foundation::httpclient_core::HttpClient& client) const;

    /// The client's saved text in curl's layout.
    static std::string curlLayout(const std::string& saved);

private:
    CookieJar(std::filesystem::path folder, std::optional<std::string> target, bool junk,
              fl::filesystem::Waiting waiting);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::optional<std::string> target_;
    bool junkSessionCookies_;
    fl::filesystem::Waiting waiting_;
};

}  // namespace httpc
