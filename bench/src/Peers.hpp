#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace httpclient::bench {

/// The peer C++ HTTP clients, each as its documentation shows a kept-alive client: one
/// connection reused for every request of the object. Their heavy headers stay in their own
/// translation units.
/// Distinct objects: safe. Shared objects: unsafe (except CpprestPeer, safe).

/// cpp-httplib's Client (SSLClient for HTTPS).
class HttplibPeer {
public:
    /// `caFile` is trusted for HTTPS; an empty one means plain HTTP.
    HttplibPeer(const std::string& host, unsigned short port, const std::string& caFile = {});
    ~HttplibPeer();
    /// A GET into `body` (replaced); returns the status code. @throws std::runtime_error
    long get(const std::string& path, std::string& body);
    /// A GET written to the file. @throws std::runtime_error
    long download(const std::string& path, std::FILE* file);
    /// A PUT of `size` bytes sent from `data` where they are. @throws std::runtime_error
    long put(const std::string& path, const char* data, std::size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Boost.Beast, synchronous, over one kept-alive TCP (or TLS) stream.
class BeastPeer {
public:
    BeastPeer(const std::string& host, unsigned short port, const std::string& caFile = {});
    ~BeastPeer();
    long get(const std::string& path, std::string& body);
    long download(const std::string& path, std::FILE* file);
    long put(const std::string& path, const char* data, std::size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#ifdef HTTPCLIENT_BENCH_HAS_CPPREST
/// cpprestsdk's http_client: thread-safe, asynchronous through tasks.
class CpprestPeer {
public:
    explicit CpprestPeer(const std::string& baseUrl, const std::string& caFile = {});
    ~CpprestPeer();
    long get(const std::string& path, std::string& body);
    /// `total` GETs with `window` of them in flight at any time; returns when all are done.
    void getWindowed(const std::string& path, std::size_t total, std::size_t window);
    /// The time from sending one GET to its continuation, in seconds.
    double asyncLatency(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
#endif

}  // namespace httpclient::bench
