#pragma once

#include <curl/curl.h>

namespace foundation::httpclient_core::curl {

/// libcurl's socket-options callback (CURLOPT_SOCKOPTFUNCTION): notes every socket libcurl
/// opens, so that onPreRequest can find the one of a connection. Always answers
/// CURL_SOCKOPT_OK.
extern "C" int onSocketOpened(void* unused, curl_socket_t fd, curlsocktype purpose);

/// libcurl's pre-request callback (CURLOPT_PREREQFUNCTION); user data is the easy handle.
///
/// Runs once the connection for a request is chosen and before anything is sent on it. On a
/// plain HTTP/1 connection nothing may be waiting to be read at that point: the server has
/// not been asked anything yet. Bytes that are (a late 408 that arrived while the connection
/// was idle, or a forged answer) would otherwise be read as the response to this request.
/// Such a connection is shut down here, so the request's first send fails and libcurl, for a
/// connection it reused, repeats the request on a fresh one; on a new connection the request
/// fails with a send error. TLS connections are left as they are: what waits there may be
/// the TLS layer's own records. Always lets the request go on.
extern "C" int onPreRequest(void* handle, char* primaryIp, char* localIp, int primaryPort,
                            int localPort);

}  // namespace foundation::httpclient_core::curl
