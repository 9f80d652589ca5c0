#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpHeaders.hpp>
#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpproxy/Proxy.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <curl/curl.h>

#include <memory>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;

/// Puts a whole request on a handle that carries the client's defaults: its configuration (if
/// it has one), URL, proxy, headers, method, callbacks and body. libcurl keeps pointers to the
/// request and the response, which must stay in place until the transfer has ended.
/// @throws CurlRuntimeException for an option that cannot be set; whatever the proxy selector
///         or the platform types throw.
void applyRequest(CurlEasyHandle& handle, const HttpRequest& request, HttpResponse& response,
                  const std::shared_ptr<httpproxy::ProxySelector>& selector);

/// The options of a client configuration: redirects, trusted CAs, time-outs, the stall guard.
void applyConfiguration(CurlEasyHandle& handle, const ClientConfiguration& configuration);

/// The method, through libcurl's own method options where they exist (so that libcurl's
/// redirect rules apply: a 303 turns a POST into a GET, a 307/308 replays method and body).
void applyMethod(CurlEasyHandle& handle, HttpMethod method, bool hasBody,
                 const HttpHeaders& headers);

void applyProxy(CurlEasyHandle& handle, const httpproxy::Proxy& proxy);

/// True when libcurl frames the body from the size it is given (POST and PUT with a body),
/// so that its redirect rules can drop the framing when a 303 turns the request into a GET.
bool framesBodyItself(HttpMethod method, bool hasBody);

/// The request's header list, plus an empty entry for each framing header libcurl would add
/// on its own that the request does not name. A body that names neither Content-Length nor
/// Transfer-Encoding is left to libcurl to send chunked. With libcurlFramesBody, the request's
/// Content-Length and "Transfer-Encoding: chunked" are left to libcurl to write.
void applyHeaders(CurlEasyHandle& handle, const HttpHeaders& headers, bool hasBody,
                  bool libcurlFramesBody);

extern "C" size_t onWrite(char* data, size_t size, size_t count, void* response);
extern "C" size_t onRead(char* buffer, size_t size, size_t count, void* request);
extern "C" int onSeek(void* request, curl_off_t offset, int origin);
extern "C" int onProgress(void* request, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);

}  // namespace foundation::httpclient_core::curl
