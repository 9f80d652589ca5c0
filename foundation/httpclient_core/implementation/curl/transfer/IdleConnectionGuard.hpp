#pragma once

#include <curl/curl.h>

#include <mutex>
#include <unordered_map>

namespace foundation::httpclient_core::curl {

/// The sockets one client's handles have open, each with its local port once looked up.
///
/// libcurl does not tell a pre-request callback which socket the chosen connection has, only
/// both of its ends; the socket is found here by them. Every connection of a client is opened
/// and closed by one of its own handles (connections are never shared between clients), so the
/// table holds only the client's sockets: onSocketOpened adds them, onSocketClosed removes them.
/// A socket is looked up by its cached port first and confirmed by both ends, so an entry whose
/// descriptor was closed behind libcurl's back and reused is told apart.
/// Distinct objects: safe. Shared objects: safe.
class OpenSockets {
public:
    void add(curl_socket_t fd);
    void remove(curl_socket_t fd) noexcept;
    /// The socket with these two ends, or -1.
    curl_socket_t find(const char* localIp, int localPort, const char* primaryIp, int primaryPort);

private:
    std::mutex mutex_;
    std::unordered_map<curl_socket_t, int> localPorts_;  // 0: not looked up yet
};

/// libcurl's socket-options callback (CURLOPT_SOCKOPTFUNCTION; user data: the client's
/// OpenSockets): notes every connection socket libcurl opens. Always answers CURL_SOCKOPT_OK.
/// Runs on the thread of the transfer that connects.
extern "C" int onSocketOpened(void* sockets, curl_socket_t fd, curlsocktype purpose);

/// libcurl's close-socket callback (CURLOPT_CLOSESOCKETFUNCTION; user data: the client's
/// OpenSockets): forgets the socket and closes it. Runs on the thread that closes the
/// connection, also while a multi or easy handle is cleaned up.
extern "C" int onSocketClosed(void* sockets, curl_socket_t fd);

/// libcurl's pre-request callback (CURLOPT_PREREQFUNCTION; user data: the CurlEasyHandle).
///
/// Runs once the connection for a request is chosen and before anything is sent on it. On a
/// plain HTTP/1 connection nothing may be waiting to be read at that point: the server has
/// not been asked anything yet. Bytes that are (a late 408 that arrived while the connection
/// was idle, or a forged answer) would otherwise be read as the response to this request.
/// Such a connection is shut down here, so the request's first send fails and libcurl, for a
/// connection it reused, repeats the request on a fresh one; on a new connection the request
/// fails with a send error. TLS connections are left as they are: what waits there may be
/// the TLS layer's own records. Always lets the request go on. Runs on the thread that drives
/// the transfer (the caller's, or the request's I/O thread).
extern "C" int onPreRequest(void* handle, char* primaryIp, char* localIp, int primaryPort,
                            int localPort);

}  // namespace foundation::httpclient_core::curl
