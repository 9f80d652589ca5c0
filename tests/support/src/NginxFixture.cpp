#include "testsupport/NginxFixture.hpp"

#include "testsupport/TestPki.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace testsupport {

namespace {

const char* const NGINX = "/usr/sbin/nginx";
constexpr std::uint64_t LARGEST_PATTERN_FILE = 16ull * 1024 * 1024;

// Runs from 'a' to 'w' and starts again: offset 22 gives 'w', offset 23 gives 'a'. As 23 shares no
// factor with a power of two, data displaced by such a block size does not match; a shift of 4096
// bytes moves the pattern by 2 letters.
char patternByte(std::uint64_t offset) {
    return static_cast<char>('a' + offset % 23);
}

/// Free ports at this moment: all bound at once (so they differ), then released for nginx.
std::vector<std::uint16_t> pickFreePorts(int count) {
    std::vector<int> sockets;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, which lets the system choose one at bind(); getsockname() then
        // reads the choice back.
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Saved first, because the close() calls below may overwrite errno.
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            for (int s : sockets) {
                ::close(s);
            }
            throw std::system_error(error, std::generic_category(), "picking a free port");
        }
        sockets.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
    }
    for (int s : sockets) {
        ::close(s);
    }
    return ports;
}

// Makes a real connection and drops it without sending a request, so each successful probe is a
// connection that nginx sees.
bool accepting(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // is not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A file that cannot be opened gives an empty string. errorLog() needs this, as nginx may not have
// created its log yet.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

bool NginxFixture::available() {
    return ::access(NGINX, X_OK) == 0;
}

std::string NginxFixture::expectedContent(std::uint64_t size) {
    if (size > LARGEST_PATTERN_FILE) {
        return std::string(static_cast<std::size_t>(size), '\0');
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::uint64_t i = 0; i < size; ++i) {
        content[static_cast<std::size_t>(i)] = patternByte(i);
    }
    return content;
}

NginxFixture::NginxFixture() : NginxFixture(Options{}) {}

NginxFixture::NginxFixture(Options options)
    : options_(std::move(options)), directory_("testsupport-nginx") {
    if (!available()) {
        throw std::runtime_error(std::string(NGINX) +
                                 " is not installed (Debian package nginx-light)");
    }
    if (options_.https && !options_.identity) {
        options_.identity = TestPki::shared().identity(ServerCertificate::Valid);
    }
    std::filesystem::create_directories(directory() / "tmp");
    writeFiles();
    if (options_.identity) {
        directory_.write("server.crt.pem", options_.identity->certificateChainPem);
        directory_.write("server.key.pem", options_.identity->privateKeyPem);
    }
    // A port picked here can be taken by someone else before nginx binds it; then try anew.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOnce()) {
            return;
        }
    }
    throw std::runtime_error("nginx found no free ports after five attempts:\n" + errorLog());
}

NginxFixture::~NginxFixture() {
    stopProcess();
}

void NginxFixture::writeFiles() const {
    const auto files = documentRoot() / "files";
    std::filesystem::create_directories(files);
    for (const auto& file : options_.files) {
        const auto path = files / file.name;
        if (file.size > LARGEST_PATTERN_FILE) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(file.size)) == 0;
            if (fd >= 0) {
                ::close(fd);
            }
            if (!ok) {
                throw std::runtime_error("cannot create sparse file " + path.string());
            }
        } else {
            directory_.write(std::filesystem::path("www") / "files" / file.name,
                             expectedContent(file.size));
        }
    }
}

// Builds the text with @...@ placeholders and fills them in at the end, so the extra configuration
// from the options can use them too. The ports must have been chosen before the call.
std::string NginxFixture::configuration() const {
    const std::string dir = directory().string();
    std::ostringstream conf;
    // Started as root, nginx would otherwise run its workers as an unprivileged user, who may have
    // no access to this directory.
    if (::geteuid() == 0) {
        conf << "user root;\n";
    }
    // With "daemon off" nginx stays the process that was spawned, so pid_ remains the one to wait
    // for and to signal.
    conf << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
         << "error_log " << dir << "/error.log notice;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "lock_file " << dir << "/nginx.lock;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  access_log " << dir << "/access.log;\n";
    // Without these lines nginx would use its built-in paths, which an ordinary user may be unable
    // to write to.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << kind << "_temp_path " << dir << "/tmp/" << kind << ";\n";
    }
    conf << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  keepalive_timeout 60s;\n"
         << "  keepalive_requests 100000;\n"
         << "  absolute_redirect off;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:@HTTP_PORT@;\n";
    if (options_.https) {
        conf << "    listen 127.0.0.1:@HTTPS_PORT@ ssl http2;\n"
             << "    ssl_certificate " << dir << "/server.crt.pem;\n"
             << "    ssl_certificate_key " << dir << "/server.key.pem;\n"
             << "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    }
    conf << "    server_name localhost 127.0.0.1;\n"
         << "    root @ROOT@;\n"
         << "    location /files/ { }\n"
         << "    location = /echo { default_type text/plain; "
            "return 200 \"$request_method $request_uri $http_user_agent\"; }\n"
         << "    location = /connection { default_type text/plain; "
            "return 200 \"$connection $connection_requests\"; }\n"
         << "    location = /protocol { default_type text/plain; "
            "return 200 \"$server_protocol $scheme\"; }\n"
         << "    location = /redirect/loop { return 302 /redirect/loop; }\n";
    if (options_.https) {
        conf << "    location = /redirect/to-https { return 302 "
                "https://127.0.0.1:@HTTPS_PORT@/echo; }\n";
    }
    for (int code : {301, 302, 303, 307, 308}) {
        // Chains that count down: /redirect/302/3 leads to /redirect/302/2, then /redirect/302/1,
        // then /echo, so the last number is the number of redirects followed.
        for (int n = 1; n <= 10; ++n) {
            conf << "    location = /redirect/" << code << "/" << n << " { return " << code << " "
                 << (n == 1 ? std::string("/echo")
                            : "/redirect/" + std::to_string(code) + "/" + std::to_string(n - 1))
                 << "; }\n";
        }
    }
    // The first extra text goes inside the server block, the second behind it but still inside the
    // http block.
    conf << options_.extraServerConfig << "\n  }\n" << options_.extraHttpConfig << "\n}\n";

    std::string text = conf.str();
    replaceAll(text, "@HTTP_PORT@", std::to_string(httpPort_));
    replaceAll(text, "@HTTPS_PORT@", std::to_string(httpsPort_));
    for (std::size_t i = 0; i < extraPorts_.size(); ++i) {
        // The closing '@' is part of the placeholder, so replacing number 1 does not touch number
        // 10.
        replaceAll(text, "@EXTRA_PORT_" + std::to_string(i) + "@", std::to_string(extraPorts_[i]));
    }
    replaceAll(text, "@ROOT@", documentRoot().string());
    replaceAll(text, "@DIR@", dir);
    return text;
}

bool NginxFixture::startOnce() {
    const auto ports = pickFreePorts(2 + options_.extraPorts);
    httpPort_ = ports[0];
    httpsPort_ = options_.https ? ports[1] : 0;
    extraPorts_.assign(ports.begin() + 2, ports.end());
    directory_.write("nginx.conf", configuration());
    std::filesystem::remove(directory() / "error.log");

    const std::string dir = directory().string();
    const std::string conf = configFile().string();
    const std::string errorFile = dir + "/error.log";
    const std::string output = dir + "/output.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const char* argv[] = {NGINX,        "-p", dir.c_str(),       "-c",
                          conf.c_str(), "-e", errorFile.c_str(), nullptr};
    const int spawned =
        ::posix_spawn(&pid_, NGINX, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::system_error(spawned, std::generic_category(), "posix_spawn nginx");
    }
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (pidFd_ >= 0) {
                ::close(pidFd_);
                pidFd_ = -1;
            }
            const std::string log = errorLog();
            if (log.find("Address already in use") != std::string::npos) {
                return false;
            }
            throw std::runtime_error("nginx exited at start:\n" + log + readFile(output));
        }
        bool ready = accepting(httpPort_) && (!options_.https || accepting(httpsPort_));
        for (auto port : extraPorts_) {
            ready = ready && accepting(port);
        }
        if (ready) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stopProcess();
            throw std::runtime_error("nginx did not start listening within 15 s:\n" + errorLog());
        }
        // nginx announces nothing when it listens, so the ports are tried again; the pause
        // ends early when nginx exits.
        pollfd exited{pidFd_, POLLIN, 0};
        ::poll(&exited, pidFd_ >= 0 ? 1 : 0, 10);
    }
}

// Asks nginx to end, allows it 10 seconds, then kills it. Without a process descriptor there is no
// timed wait, so the kill follows at once. Calling this again does nothing, because both members
// are reset.
void NginxFixture::stopProcess() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        pollfd exited{pidFd_, POLLIN, 0};
        if (pidFd_ < 0 || ::poll(&exited, 1, 10000) <= 0) {
            ::kill(pid_, SIGKILL);
        }
        int status = 0;
        // Collects the child so that it does not remain as a zombie; a signal that interrupts the
        // wait just repeats it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (pidFd_ >= 0) {
        ::close(pidFd_);
        pidFd_ = -1;
    }
}

// Covers the latest start attempt alone, since startOnce() removes the older log.
std::string NginxFixture::errorLog() const {
    return readFile(directory() / "error.log");
}

// The path is appended unchanged, so it has to begin with '/'.
std::string NginxFixture::httpUrl(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + std::string(path);
}

std::string NginxFixture::httpsUrl(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(path);
}

std::string NginxFixture::httpsLocalhostUrl(std::string_view path) const {
    return "https://localhost:" + std::to_string(httpsPort_) + std::string(path);
}

}  // namespace testsupport
