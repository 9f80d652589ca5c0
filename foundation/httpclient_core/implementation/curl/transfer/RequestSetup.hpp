#pragma once

#include "curl/transfer/BodyFraming.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpHeaders.hpp>
#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpproxy/Proxy.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <curl/curl.h>

#include <memory>
#include <string>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;
class TlsMaterial;

/// Puts a whole request on a handle that carries the client's defaults: its configuration (if
/// it has one, with the TLS files it names read once more unless they are the client's), URL,
/// proxy, headers, method, callbacks and body; the handle's cookie engine is given the client's
/// jar when it lacks its latest state (prepareCookies). libcurl keeps pointers to the request and
/// the response, which must stay in place until the transfer has ended.
/// @throws CurlRuntimeException for an option that cannot be set, and for an https request
///         whose TLS files could not be read (TlsMaterial::refuseIfBroken); whatever the proxy
///         selector or the platform types throw.
void applyRequest(CurlEasyHandle& handle, const HttpRequest& request, HttpResponse& response,
                  const std::shared_ptr<httpproxy::ProxySelector>& selector);

/// The options of a client configuration: redirects; TLS (the trusted CAs and the client's
/// certificate and key, as the material read from its TLS files, which must stay alive while
/// the handle carries it; the key's passphrase; peer and host name checks); time-outs and the
/// stall guard; content decoding; the HTTP and IP versions (and whether HTTP/2 may multiplex);
/// the speed limits both ways; the host-address overrides.
void applyConfiguration(CurlEasyHandle& handle, const ClientConfiguration& configuration,
                        const TlsMaterial& tls);

/// The method, through libcurl's own method options where they exist (so that libcurl's
/// redirect rules apply: a 303 turns a POST into a GET, a 307/308 replays method and body),
/// with the body's size from its framing.
void applyMethod(CurlEasyHandle& handle, HttpMethod method, const BodyFraming& framing);
/// The method's name for the request line.
/// @throws std::invalid_argument for a value outside the enumeration, which nothing could send.
const char* methodName(HttpMethod method);

/// A method token beyond the six, sent as named with the body rules of DELETE and PATCH.
/// @throws std::invalid_argument when the text is not a method token.
void applyMethodToken(CurlEasyHandle& handle, const std::string& token, const BodyFraming& framing);

void applyProxy(CurlEasyHandle& handle, const httpproxy::Proxy& proxy);

/// The request's header list without its framing headers, which libcurl writes from the
/// framing (a header with an empty value is sent empty), plus a suppression entry for each
/// header libcurl would add on its own that the request does not name: Transfer-Encoding
/// unless the body is chunked, Content-Length unless it has a length, Content-Type, Expect,
/// and the defaults the request removes. A header whose value is what one of libcurl's own
/// options writes goes through that option instead, in libcurl's place: the Range of a GET or
/// HEAD, a POST's "application/x-www-form-urlencoded" Content-Type, a User-Agent that is not
/// blank (in place of the client's own), an Authorization of a bearer token unless signs (the
/// request is signed with AWS SigV4); the request's cookie string goes through CURLOPT_COOKIE.
/// @return whether it set options other than the header list (the handle is then no longer
///         recyclable).
bool applyHeaders(CurlEasyHandle& handle, const HttpRequest& request, const BodyFraming& framing,
                  bool signs);

/// After a 303: the request continues as a GET (a HEAD stays a HEAD) without a body and
/// without the headers that describe the body; the rest of the list is built as
/// applyHeaders() builds it. Called by the header callback.
/// @throws CurlRuntimeException, std::bad_alloc
void continueAsPlainGet(CurlEasyHandle& handle, const HttpRequest& request);

/// Threads: every libcurl callback below runs on the thread that drives the transfer, the
/// caller's for a synchronous request and the request's I/O thread for an asynchronous one,
/// never with a lock of the client held (docs/internals/threads-and-locks.md). The consumer's
/// streams and progress callback so run on that thread too.
/// Write callback; user data: the handle's ResponseHead (a body to be dropped is dropped).
extern "C" size_t onWrite(char* data, size_t size, size_t count, void* head);
/// Read and seek callbacks; user data: the handle's RequestBody.
extern "C" size_t onRead(char* buffer, size_t size, size_t count, void* state);
extern "C" int onSeek(void* state, curl_off_t offset, int origin);
extern "C" int onProgress(void* request, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);

}  // namespace foundation::httpclient_core::curl
