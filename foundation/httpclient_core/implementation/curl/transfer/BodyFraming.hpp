#pragma once

#include <foundation/httpclient_core/HttpHeaders.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>

#include <curl/curl.h>

#include <string_view>

namespace foundation::httpclient_core::curl {

/// How a request's body goes on the wire, decided once from its method, its body and its
/// Content-Length and Transfer-Encoding headers, before anything is sent.
///
/// libcurl writes the framing header itself from this decision (Content-Length from the
/// length, or chunked coding), so that it can drop it when a redirect turns the request into
/// a GET; the request's own framing headers never go into the header list as written.
struct BodyFraming {
    enum class Kind {
        /// No body is sent. contentLength is 0 when the request names "Content-Length: 0"
        /// (written as such), else -1 (no framing header at all).
        None,
        /// The body is sent under a Content-Length of contentLength bytes.
        Length,
        /// The body is chunk-encoded: the request names "Transfer-Encoding: chunked", or it
        /// names neither framing header.
        Chunked,
    };
    Kind kind = Kind::None;
    curl_off_t contentLength = -1;
    /// The bytes from the body stream's position when the request was set up to its end;
    /// -1 when the stream cannot tell.
    curl_off_t knownBodyLength = -1;
};

/// Decides the framing of the request's body, and refuses a request whose framing cannot be
/// sent safely: a Content-Length that is not a plain decimal number, several that differ,
/// Content-Length together with Transfer-Encoding, a Transfer-Encoding other than a single
/// "chunked", a Content-Length that differs from a body of known length, a framing header
/// (other than "Content-Length: 0") without a body, a body on HEAD or on a method outside
/// the enumeration (libcurl would not send it), HttpMethod::OTHER without a method name, and
/// a framing header named to HttpRequest::removeDefaultHeader().
/// A method token beyond the six (OTHER) carries a body as DELETE and PATCH do.
/// Measures the body by seeking its stream to the end and back, when the stream allows it.
/// @throws std::invalid_argument naming the header (or the body) at fault.
BodyFraming planBodyFraming(const HttpRequest& request);

/// Whether a header describes the request's body (its framing, its media type and coding, or
/// the 100-continue handshake): such headers do not follow a 303 redirect, which continues as
/// a GET without the body.
bool isBodyHeader(std::string_view name) noexcept;

}  // namespace foundation::httpclient_core::curl
