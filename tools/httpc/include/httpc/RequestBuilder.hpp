#pragma once

#include "httpc/Options.hpp"

#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <string>

namespace httpc {

/// The method the options ask for: -X, else HEAD for -I, PUT for -T, POST for -d, else GET.
foundation::httpclient_core::HttpMethod methodFor(const Options& options);

/// The URL a transfer uses: for -T onto a URL that ends in "/", curl appends the file's name.
std::string requestUrl(const Options& options, const std::string& url);

/// The request for one URL: method, headers, and a body from -T or -d / --data-binary. A single
/// --data-binary @FILE and -T FILE are streamed from the file (with a Content-Length of its
/// size); other data is put together in memory, joined by "&", as curl does. -d data gets the
/// Content-Type application/x-www-form-urlencoded unless a -H names one.
/// @throws TransferError (exit code 26) when an input file cannot be read.
foundation::httpclient_core::HttpRequest buildRequest(const Options& options,
                                                      const std::string& url);

/// The file name -O gives: the last segment of the URL's path, without query and fragment.
/// @throws TransferError (exit code 23) when the URL has none.
std::string remoteFileName(const std::string& url);

/// The response head as -i and -I show it: a status line, the headers, an empty line, with
/// CRLF line ends. The status line names HTTP/1.1: the client does not report the version.
std::string responseHead(const foundation::httpclient_core::HttpResponse& response);

}  // namespace httpc
