#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace fl::filesystem {

/// Owns one file descriptor and closes it when it goes; -1 owns nothing.
/// Distinct objects: safe. Shared objects: unsafe.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    /// Closes the descriptor owned (its close error, if any, is lost: use close() to see it)
    /// and takes fd.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    /// Closes the descriptor owned; false (errno set) when the close reports an error, such as
    /// a write the file system could not complete. The descriptor is gone either way.
    bool close() noexcept {
        if (fd_ < 0) {
            return true;
        }
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR;
    }

private:
    int fd_ = -1;
};

}  // namespace fl::filesystem
