#pragma once

// What the tests of the named-file rules put at a path: sockets, a lowered file size limit.

#include <fl/filesystem/FileError.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace filesystemtest {

/// A Unix socket bound at a path for as long as the object lives.
class BoundSocket {
public:
    explicit BoundSocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool bound() const noexcept { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

/// Files this process writes can grow to `bytes` at most while the object lives; a write past
/// it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

/// The FileError that `action` throws; fails the test when it throws none.
inline fl::filesystem::FileError failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const fl::filesystem::FileError& failure) {
        return failure;
    }
    ADD_FAILURE() << "no FileError";
    return fl::filesystem::FileError("", std::error_code(), "none");
}

}  // namespace filesystemtest
