#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <shared_mutex>
#include <unordered_map>

namespace foundation::httpclient_core::curl {

/// The sockets one client's handles have open, each with both of its ends once known.
///
/// libcurl does not tell a pre-request callback which socket the chosen connection has, only
/// both of its ends; the socket is found here by them. Every connection of a client is opened
/// and closed by one of its own handles (connections are never shared between clients), and
/// sockets enter and leave only through the client's open and close callbacks, so a socket's
/// ends, looked up once (getsockname, getpeername) when it is first asked for after it
/// connected, stay its own until it is removed. A request on a known connection so costs a
/// table look-up under a shared lock and no system call; the table is written only when
/// sockets come and go, or when a new one's ends are recorded.
/// Distinct objects: safe. Shared objects: safe.
class OpenSockets {
public:
    /// One end of a connection in binary form.
    struct Endpoint {
        int family = 0;  // AF_UNSPEC
        unsigned char address[16] = {};
        int port = 0;
        bool operator==(const Endpoint& other) const noexcept;
    };

    void add(curl_socket_t fd);
    void remove(curl_socket_t fd) noexcept;
    /// The socket with these two ends (as libcurl names them), or -1.
    curl_socket_t find(const char* localIp, int localPort, const char* primaryIp, int primaryPort);
    /// The text of an address as an endpoint; false for one that is no numeric address.
    static bool parse(const char* text, int port, Endpoint& endpoint);

private:
    struct Ends {
        bool known = false;
        Endpoint local;
        Endpoint peer;
    };
    curl_socket_t lookUpLocked(const Endpoint& local, const Endpoint& peer) const;

    std::shared_mutex mutex_;
    std::unordered_map<curl_socket_t, Ends> sockets_;
    // The known sockets by their local port (unique per local address, so nearly always one).
    std::unordered_multimap<int, curl_socket_t> byLocalPort_;
    std::size_t unknown_ = 0;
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
/// the TLS layer's own records. Always lets the request go on. A connection that stays is then
/// reported to the request's RequestAttempts, if it has one (the observer's Connected). Runs on
/// the thread that drives the transfer (the caller's, or the request's I/O thread).
extern "C" int onPreRequest(void* handle, char* primaryIp, char* localIp, int primaryPort,
                            int localPort);

}  // namespace foundation::httpclient_core::curl
