/*
 * Writes output to a file descriptor, opening the named file only when the first bytes arrive. The
 * first error is remembered in error_ and makes later opens and writes fail. FdSinkStream puts a
 * standard stream in front of a shared FdSink.
 */
#include "httpc/FdSink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace httpc {

// write() may take only part of the bytes, so the rest is offered again. On failure errno is left
// for the caller to read.
bool writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

FdSink::~FdSink() {
    static_cast<void>(close());
}

bool FdSink::open() noexcept {
    if (error_ != 0) {
        return false;
    }
    // A file is opened once: after close() a further write fails instead of truncating what was
    // written.
    if (fd_ >= 0 || opened_ || path_.empty()) {
        return fd_ >= 0;
    }
    int fd = -1;
    do {
        // Opening a FIFO waits for its reader, and a signal may interrupt the wait.
        fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | (append_ ? O_APPEND : O_TRUNC) | O_CLOEXEC,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        openFailed_ = true;
        return false;
    }
    fd_ = fd;
    opened_ = true;
    return true;
}

bool FdSink::write(std::string_view bytes) noexcept {
    // Empty output does not create the file.
    if (bytes.empty()) {
        return error_ == 0;
    }
    if (!open()) {
        return false;
    }
    if (!writeAll(fd_, bytes)) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    written_ += bytes.size();
    return true;
}

// Safe to repeat, and an earlier error is kept over one from closing. A descriptor not owned stays
// open.
bool FdSink::close() noexcept {
    if (!owned_ || fd_ < 0) {
        return error_ == 0;
    }
    // The descriptor is gone after close() whatever it returns, EINTR included.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0 && errno != EINTR && error_ == 0) {
        error_ = errno;
    }
    return error_ == 0;
}

FdSinkStream::FdSinkStream(std::shared_ptr<FdSink> sink)
    : std::iostream(nullptr), buffer_(std::move(sink)) {
    // The base is built before buffer_ exists, hence the null buffer first; rdbuf() also clears
    // the badbit that left.
    rdbuf(&buffer_);
}

std::streamsize FdSinkStream::Buffer::xsputn(const char* s, std::streamsize n) {
    return sink_->write(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
}

FdSinkStream::Buffer::int_type FdSinkStream::Buffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return sink_->write(std::string_view(&c, 1)) ? ch : traits_type::eof();
}

}  // namespace httpc
