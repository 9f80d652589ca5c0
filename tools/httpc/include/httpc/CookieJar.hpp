#pragma once

#include "httpc/Options.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace httpc {

/// The cookies of one run, for -b with files, -c and -j: the client keeps its jar in a private
/// file of its own, in a new folder under the temporary directory, which starts as the -b files
/// one after the other (those that cannot be read are left out, as curl does) and which the
/// client writes on request; -c's file is made from it after each URL, as curl does. The folder
/// goes with the object, so the object must outlive the client.
class CookieJar {
public:
    /// Nothing when the options keep no cookies.
    /// @throws std::runtime_error when the private folder or file cannot be made.
    static std::unique_ptr<CookieJar> forOptions(const Options& options);
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    /// Gives the configuration the private file (and -j).
    void configure(foundation::httpclient_core::ClientConfiguration& configuration) const;

    /// Has the client save its jar, then writes -c's file (beside it, readable by the owner
    /// only, renamed over it) or standard output, in curl's layout: its header, the newest
    /// cookie first. Does nothing without -c.
    /// @return a warning for standard error, empty when all went well: as with curl, a jar
    ///         that cannot be written does not change the exit code.
    std::string write(foundation::httpclient_core::HttpClient& client) const;

    /// The client's saved text in curl's layout.
    static std::string curlLayout(const std::string& saved);

private:
    CookieJar(std::filesystem::path folder, std::optional<std::string> target, bool junk);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::optional<std::string> target_;
    bool junkSessionCookies_;
};

}  // namespace httpc
