#pragma once

#include "httpc/cli/Options.hpp"

#include <fl/filesystem/Waiting.hpp>

#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpclient_core/HttpVersion.hpp>

#include <string>

namespace httpc {

/// The method the options ask for: -X, else HEAD for -I, PUT for an upload (the URL's -T),
/// POST for -d, else GET.
foundation::httpclient_core::HttpMethod methodFor(const Options& options,
                                                  const std::optional<std::string>& upload);

/// The URL a transfer uses: for -T onto a URL that ends in "/", curl appends the file's name
/// (percent-encoded).
std::string requestUrl(const std::optional<std::string>& upload, const std::string& url);

/// The request for one URL: method, headers, credentials, and a body from its upload or the data
/// options. A single --data-binary @FILE or --json @FILE and -T FILE are streamed from the file
/// (a plain file with a Content-Length of its size, a FIFO or device chunked); "-" as that file
/// streams standard input (chunked from a pipe, which cannot be sent twice: a request that must
/// resend it fails with exit 65, as with curl); other data is put together in memory (each file
/// read whole, at most MAX_DATA_FILE_SIZE bytes), joined by "&"
/// (but not before --json data), as curl does. Data gets the Content-Type
/// application/x-www-form-urlencoded, or with --json application/json and an Accept of the
/// same, unless a -H names them. With -G the data goes into the query instead. -u's credentials
/// go into the URL, for the client to send as the configured methods say.
/// @param upload the URL's -T file ("-": standard input, always chunked, as curl sends it).
/// @param shownUrl if given, receives the URL as the user sees it: without the credentials.
/// @param waiting how the input files wait for a FIFO's writer (httpc's: until a signal).
/// @throws TransferError (exit code 26) when an input file cannot be read or is too large.
foundation::httpclient_core::HttpRequest buildRequest(
    const Options& options, const std::string& url,
    const std::optional<std::string>& upload = std::nullopt, std::string* shownUrl = nullptr,
    const fl::filesystem::Waiting& waiting = fl::filesystem::Waiting::asCurl());

/// The file name -O gives: the last segment of the URL's path, without query and fragment.
/// @throws TransferError (exit code 23) when the URL has none.
std::string remoteFileName(const std::string& url);

/// The response head as -i and -I show it: a status line, the headers, an empty line, with
/// CRLF line ends. The status line names the version the response came with, as curl writes
/// it ("HTTP/1.0 200 OK", "HTTP/2 200 "); HTTP/1.1 when the version is not known.
std::string responseHead(const foundation::httpclient_core::HttpResponse& response);

}  // namespace httpc
