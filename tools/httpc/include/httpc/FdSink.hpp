#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string_view>

namespace httpc {

/// Writes all bytes to a file descriptor, retrying after signals and short writes.
/// @return false (errno set) when the descriptor refuses them.
bool writeAll(int fd, std::string_view bytes) noexcept;

/// A file descriptor that received bytes go to, with the count of bytes written and the errno
/// of the first failed write. The descriptor is closed on destruction when owned.
/// Distinct objects: safe. Shared objects: unsafe.
class FdSink {
public:
    FdSink(int fd, bool owned) noexcept : fd_(fd), owned_(owned) {}
    ~FdSink();
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;

    int fd() const noexcept { return fd_; }
    std::uint64_t bytesWritten() const noexcept { return written_; }
    /// 0 while every write succeeded.
    int error() const noexcept { return error_; }
    bool write(std::string_view bytes) noexcept;

private:
    int fd_;
    bool owned_;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

/// An unbuffered output stream onto a shared FdSink, used as a response body: each chunk the
/// client hands over is one write, so nothing is left to flush when the transfer ends, and a
/// failed write sets badbit, which the client turns into a write error. Reading yields nothing.
/// Distinct objects: safe. Shared objects: unsafe.
class FdSinkStream : public std::iostream {
public:
    explicit FdSinkStream(std::shared_ptr<FdSink> sink);

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::shared_ptr<FdSink> sink) : sink_(std::move(sink)) {}

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int_type overflow(int_type ch) override;

    private:
        std::shared_ptr<FdSink> sink_;
    };

    Buffer buffer_;
};

}  // namespace httpc
