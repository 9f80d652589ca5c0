#pragma once

#include <cstdint>
#include <string>

namespace httpc {

/// What one finished transfer reports to -w and to the user: plain data.
struct TransferResult {
    /// The URL as given on the command line.
    std::string url;
    /// The URL of the last request made (after redirects); the given URL when none was made.
    std::string effectiveUrl;
    std::string method;
    /// 0 when no response arrived.
    int httpCode = 0;
    long numRedirects = 0;
    std::string contentType;
    /// The output file, empty for standard output.
    std::string fileName;
    std::uint64_t sizeDownload = 0;
    double timeTotalSeconds = 0;
    int exitCode = 0;
    /// Empty on success.
    std::string errorMessage;
};

}  // namespace httpc
