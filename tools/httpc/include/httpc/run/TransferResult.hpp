#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httpc {

/// What one finished transfer reports to -w and to the user: plain data. An empty optional is
/// a value that does not exist for this transfer (curl's null in %{json}).
struct TransferResult {
    /// The URL as given on the command line.
    std::string url;
    /// Which of the command line's URLs this is (counted from 0; a glob's URLs share one).
    std::size_t urlNumber = 0;
    /// The URL of the last request made (after redirects); the given URL when none was made.
    std::string effectiveUrl;
    std::string method;
    /// 0 when no response arrived.
    int httpCode = 0;
    long numRedirects = 0;
    std::optional<std::string> contentType;
    /// The output file, empty for standard output.
    std::string fileName;
    std::uint64_t sizeDownload = 0;
    double timeTotalSeconds = 0;
    int exitCode = 0;
    /// Empty on success.
    std::string errorMessage;

    /// "1" (HTTP/1.0, as curl names it), "1.1", "2", "3"; "0" without a response.
    std::string httpVersion = "0";
    /// The effective URL's scheme in capitals, as curl names it ("HTTP", "HTTPS").
    std::optional<std::string> scheme;
    /// The absolute target of a redirect that was not followed.
    std::optional<std::string> redirectUrl;
    /// -e's URL.
    std::optional<std::string> referer;
    /// Seconds from the start to each phase; 0 for one that did not happen.
    double timeNameLookup = 0;
    double timeConnect = 0;
    double timeAppConnect = 0;
    double timeStartTransfer = 0;
    /// Bytes of the response heads and the request heads received and sent (all requests of
    /// the transfer), and of the request bodies.
    std::int64_t sizeHeader = 0;
    std::int64_t sizeRequest = 0;
    std::int64_t sizeUpload = 0;
    /// Average bytes per second over the whole transfer.
    std::int64_t speedDownload = 0;
    std::int64_t speedUpload = 0;
    /// Empty and 0 when no connection was made.
    std::string remoteIp;
    unsigned remotePort = 0;
    /// The proxy's answer to CONNECT; 0 without a tunnel.
    int httpConnect = 0;
    /// This end of the last connection; empty and 0 when none was made.
    std::string localIp;
    unsigned localPort = 0;
    /// New connections the transfer made.
    long numConnects = 0;
    /// The last response's header fields, in order.
    std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace httpc
