#include <testsupport/DevicesAndPipes.hpp>

#include <fl/filesystem/UniqueFd.hpp>
#include <fl/filesystem/Waiting.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

namespace testsupport {

namespace {

void makeFifoUnlessThere(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        ::mkfifo(path.c_str(), 0600);
    }
}

}  // namespace

std::optional<std::string> makeCharacterDevice(const std::filesystem::path& path, unsigned major,
                                               unsigned minor) {
    if (::geteuid() != 0) {
        return std::string("making a device needs root");
    }
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
        return "mknod: " + std::string(std::strerror(errno));
    }
    return std::nullopt;
}

FifoReader::FifoReader(const std::filesystem::path& path) : path_(path), fd_(-1) {
    makeFifoUnlessThere(path);
    // Open at once, without waiting for a writer: the FIFO has its reader before the tool runs.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
        thread_ = std::thread([this] { read(); });
    }
}

FifoReader::~FifoReader() {
    static_cast<void>(finish());
}

std::string FifoReader::finish() {
    if (thread_.joinable()) {
        {
            // A writer that comes and goes ends a read still waiting for the first one; it is
            // gone before the join, or the read would wait for it too.
            const fl::filesystem::UniqueFd writer(
                ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return content_;
}

void FifoReader::read() {
    // Readable data or the hang-up after the last writer; both come only once a writer has.
    pollfd poller{fd_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&poller, 1, 60'000) > 0) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            content_.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return;
        }
    }
}

FifoWriter::FifoWriter(const std::filesystem::path& path, std::string content)
    : path_(path), content_(std::move(content)) {
    makeFifoUnlessThere(path);
    thread_ = std::thread([this] {
        fl::filesystem::UniqueFd fd;
        do {
            fd.reset(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
        } while (!fd && errno == EINTR);
        if (!fd) {
            return;
        }
        try {
            // Without SIGPIPE when the reader leaves early.
            fl::filesystem::writeAll(fd.get(), content_, fl::filesystem::Waiting::asCurl(),
                                     path_.string());
        } catch (const std::exception&) {
            // A reader that stops early gets less; that is its test's business.
        }
    });
}

FifoWriter::~FifoWriter() {
    finish();
}

void FifoWriter::finish() {
    if (!thread_.joinable()) {
        return;
    }
    {
        // A reader that comes and goes ends an open still waiting for the first one; what is
        // written then has nobody to go to.
        const fl::filesystem::UniqueFd reader(
            ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    thread_.join();
}

BoundSocket::BoundSocket(const std::filesystem::path& path)
    : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

BoundSocket::~BoundSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
}

}  // namespace testsupport
