#pragma once

#include <cstddef>
#include <string>

namespace httpclient::bench {

/// Where the benchmark's loopback nginx listens and what it serves, as bench/run exports it:
///   HTTPCLIENT_BENCH_HTTP   "http://127.0.0.1:<port>"
///   HTTPCLIENT_BENCH_HTTPS  "https://127.0.0.1:<port>"
///   HTTPCLIENT_BENCH_H2     "https://127.0.0.1:<port>", the same server with HTTP/2 (ALPN)
///   HTTPCLIENT_BENCH_CA     the PEM file of the CA that signed nginx's certificate
///   HTTPCLIENT_BENCH_CA_BUNDLE  the system's CA bundle with that CA added (also SSL_CERT_FILE)
///   HTTPCLIENT_BENCH_TMP    a directory for downloaded files
///   HTTPCLIENT_BENCH_SMOKE  set: every scenario runs with tiny counts (the CI smoke run)
/// Files: /files/100b.bin, /files/64k.bin, /files/1m.bin, /files/100m.bin; /slow/100m.bin is
/// the large file sent at 64 KiB/s (a transfer that keeps an I/O loop busy); /cookie/<file> is
/// the file with a Set-Cookie whose value is new on every response.
/// Distinct objects: safe. Shared objects: safe (read-only after the first call).
struct BenchEnvironment {
    std::string http;
    std::string https;
    std::string h2;
    std::string caFile;
    std::string caBundle;
    std::string tmpDir;
    bool smoke = false;
    std::string host = "127.0.0.1";
    unsigned short httpPort = 0;
    unsigned short httpsPort = 0;
    unsigned short h2Port = 0;

    std::string httpUrl(const std::string& path) const { return http + path; }
    std::string httpsUrl(const std::string& path) const { return https + path; }
    std::string smallUrl() const { return httpUrl("/files/100b.bin"); }
    std::string largeUrl() const { return httpUrl("/files/100m.bin"); }
    std::string slowUrl() const { return httpUrl("/slow/100m.bin"); }

    /// The full count, or a tiny one in a smoke run.
    std::size_t count(std::size_t full, std::size_t smokeCount = 2) const {
        return smoke ? smokeCount : full;
    }

    /// Read once from the environment.
    /// @throws std::runtime_error when HTTPCLIENT_BENCH_HTTP is not set (not started by
    ///         bench/run).
    static const BenchEnvironment& get();
};

/// The size of /files/100m.bin.
inline constexpr std::size_t largeFileSize = 100u * 1024u * 1024u;

}  // namespace httpclient::bench
