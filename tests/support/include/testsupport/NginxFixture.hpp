#pragma once

#include "testsupport/TempDirectory.hpp"
#include "testsupport/TlsIdentity.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// Debian's nginx (/usr/sbin/nginx) run as a child process with a configuration of its own in
/// a temporary directory, listening on 127.0.0.1 on free ports: plain HTTP/1.1 with
/// keep-alive, and HTTPS with HTTP/2 offered through ALPN.
///
/// Locations (on both ports):
///   /files/<name>             the generated files (see Options::files)
///   /echo                     200 "<method> <request URI> <User-Agent>"
///   /connection               200 "<connection number> <requests on this connection>"
///   /protocol                 200 "<server protocol> <scheme>", for example "HTTP/2.0 https"
///   /redirect/<code>/<n>      n redirects (1..10) with code 301, 302, 303, 307 or 308,
///                             relative Location, ending at /echo
///   /redirect/loop            302 to itself
///   /redirect/to-https        302 to the HTTPS port's /echo (with HTTPS on)
///
/// The constructor returns once both ports accept connections; the destructor stops nginx
/// (SIGTERM, SIGKILL after ten seconds) and reaps it.
/// Distinct objects: safe. Shared objects: safe for const access.
class NginxFixture {
public:
    struct File {
        std::string name;
        std::uint64_t size;
    };

    struct Options {
        /// Served under /files/. Up to 16 MiB a file holds the pattern of expectedContent();
        /// larger files are sparse (all zero bytes), so 100 MiB costs no disk and no time.
        std::vector<File> files = {{"100b.bin", 100},
                                   {"64k.bin", 64 * 1024},
                                   {"1m.bin", 1024 * 1024},
                                   {"100m.bin", 100ull * 1024 * 1024}};
        bool https = true;
        /// The HTTPS certificate; by default TestPki::shared()'s Valid one.
        std::optional<TlsIdentity> identity;
        /// Inserted into the server block (more locations).
        std::string extraServerConfig;
        /// Inserted into the http block (for example further server blocks).
        std::string extraHttpConfig;
        /// Further free ports to pick, for extra server blocks.
        int extraPorts = 0;
    };
    // The texts above may use @HTTP_PORT@, @HTTPS_PORT@, @EXTRA_PORT_<i>@, @ROOT@ (the
    // document root) and @DIR@ (the fixture's directory), replaced before nginx starts.

    /// Whether nginx is installed, for GTEST_SKIP in environments without it.
    static bool available();
    /// The content of a generated file of that size.
    static std::string expectedContent(std::uint64_t size);

    /// Starts nginx. @throws std::runtime_error (with nginx's error log) when it does not
    /// come up within 15 seconds.
    NginxFixture();
    explicit NginxFixture(Options options);
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    std::uint16_t httpPort() const noexcept { return httpPort_; }
    /// 0 without HTTPS.
    std::uint16_t httpsPort() const noexcept { return httpsPort_; }
    std::uint16_t extraPort(int index) const {
        return extraPorts_.at(static_cast<std::size_t>(index));
    }
    /// "http://127.0.0.1:<port><path>".
    std::string httpUrl(std::string_view path = "/") const;
    /// "https://127.0.0.1:<port><path>".
    std::string httpsUrl(std::string_view path = "/") const;
    /// "https://localhost:<port><path>".
    std::string httpsLocalhostUrl(std::string_view path = "/") const;

    const std::filesystem::path& directory() const noexcept { return directory_.path(); }
    std::filesystem::path documentRoot() const { return directory() / "www"; }
    std::filesystem::path configFile() const { return directory() / "nginx.conf"; }
    std::string errorLog() const;
    pid_t pid() const noexcept { return pid_; }

private:
    void writeFiles() const;
    std::string configuration() const;
    /// @return false when nginx could not bind its ports, so new ones should be tried.
    bool startOnce();
    void stopProcess() noexcept;

    Options options_;
    TempDirectory directory_;
    std::uint16_t httpPort_ = 0;
    std::uint16_t httpsPort_ = 0;
    std::vector<std::uint16_t> extraPorts_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
};

}  // namespace testsupport
