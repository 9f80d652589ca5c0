#pragma once

#include "httpc/request/SeekableInputBuffer.hpp"

#include <fl/filesystem/UniqueFd.hpp>
#include <fl/filesystem/Waiting.hpp>

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace httpc {

/// A request body read from a file descriptor (standard input, a file named by -T or
/// --data-binary @) as the transfer runs, through a small buffer: nothing is held in memory
/// beyond it. It can seek only when the descriptor is a plain file; a pipe, FIFO or terminal
/// refuses, so a request that would have to send the body again (an authentication round, a
/// redirect that keeps the body) fails instead of sending less. A read waits as the Waiting
/// given allows (httpc's: until a signal); a failed or ended read sets badbit.
/// Distinct objects: safe. Shared objects: unsafe.
class FdSource : public std::istream {
public:
    /// Reads fd, which stays the caller's.
    explicit FdSource(int fd, fl::filesystem::Waiting waiting = fl::filesystem::Waiting::asCurl());
    /// Reads the file and closes it when it goes.
    FdSource(fl::filesystem::UniqueFd file, std::string name, fl::filesystem::Waiting waiting);

    /// The bytes from the current position to the end, for a plain file; none otherwise.
    std::optional<std::uint64_t> remainingSize() const;

private:
    class Buffer : public SeekableInputBuffer {
    public:
        Buffer(int fd, std::string name, fl::filesystem::Waiting waiting);
        bool seekable() const noexcept { return seekable_; }
        int fd() const noexcept { return fd_; }

    protected:
        int_type underflow() override;
        pos_type seekIn(off_type offset, std::ios_base::seekdir direction) override;

    private:
        int fd_;
        std::string name_;
        fl::filesystem::Waiting waiting_;
        bool seekable_;
        /// Where the body began in a plain file.
        off_t start_;
        std::vector<char> buffer_;
    };

    fl::filesystem::UniqueFd owned_;
    Buffer buffer_;
};

}  // namespace httpc
