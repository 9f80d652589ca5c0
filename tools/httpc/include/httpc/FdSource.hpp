#pragma once

#include "httpc/SeekableInputBuffer.hpp"

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <vector>

namespace httpc {

/// A request body read from a file descriptor (standard input) as the transfer runs, through a
/// small buffer: nothing is held in memory beyond it. It can seek only when the descriptor is a
/// plain file; a pipe or terminal refuses, so a request that would have to send the body again
/// (an authentication round, a redirect that keeps the body) fails instead of sending less. A
/// failed read sets badbit. The descriptor is not owned.
/// Distinct objects: safe. Shared objects: unsafe.
class FdSource : public std::istream {
public:
    explicit FdSource(int fd);

    /// The bytes from the current position to the end, for a plain file; none otherwise.
    std::optional<std::uint64_t> remainingSize() const;

private:
    class Buffer : public SeekableInputBuffer {
    public:
        explicit Buffer(int fd);
        bool seekable() const noexcept { return seekable_; }
        int fd() const noexcept { return fd_; }

    protected:
        int_type underflow() override;
        pos_type seekIn(off_type offset, std::ios_base::seekdir direction) override;

    private:
        int fd_;
        bool seekable_;
        /// Where the body began in a plain file.
        off_t start_;
        std::vector<char> buffer_;
    };

    Buffer buffer_;
};

}  // namespace httpc
