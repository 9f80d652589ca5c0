#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace fl::filesystem {

/// How long reading or writing a file that a user named may wait for what is on the other end
/// of a FIFO or a device. A regular file never makes anyone wait.
/// Distinct objects: safe. Shared objects: safe for const access.
class Waiting {
public:
    /// For code that must never wait for ever (a library, under a lock or in a destructor): a
    /// FIFO is not read (a writer may never come), and is written only while it has a reader
    /// ("no reader" otherwise); a read takes what a device holds at that moment; a write waits
    /// at most stallLimit for a reader or device that takes nothing more, then fails with
    /// timed_out.
    static Waiting bounded(
        std::chrono::milliseconds stallLimit = std::chrono::seconds(5)) noexcept {
        return Waiting(false, -1, stallLimit);
    }
    /// As curl waits: opening a FIFO waits for the other end, reads and writes wait for as long
    /// as they take. cancelFd, when not -1, is a descriptor that becomes readable when every
    /// wait must end (a program that stops on a signal); the wait then fails with
    /// operation_canceled.
    static Waiting asCurl(int cancelFd = -1) noexcept {
        return Waiting(true, cancelFd, std::chrono::milliseconds(-1));
    }

    /// Whether an open waits for the other end of a FIFO, and a read for a device's data.
    bool waitsForPeer() const noexcept { return waitsForPeer_; }
    /// -1 for none.
    int cancelFd() const noexcept { return cancelFd_; }
    /// The longest wait without progress; negative for none.
    std::chrono::milliseconds stallLimit() const noexcept { return stallLimit_; }

private:
    Waiting(bool waitsForPeer, int cancelFd, std::chrono::milliseconds stallLimit) noexcept
        : waitsForPeer_(waitsForPeer), cancelFd_(cancelFd), stallLimit_(stallLimit) {}

    bool waitsForPeer_;
    int cancelFd_;
    std::chrono::milliseconds stallLimit_;
};

/// Reads up to size bytes of what the descriptor holds, waiting as the policy allows while it
/// has nothing yet. Returns 0 at the end, and under Waiting::bounded() also when a device holds
/// nothing at that moment.
/// @throws FileError naming `name`: operation_canceled, or the read's errno.
std::size_t readSome(int fd, char* buffer, std::size_t size, const Waiting& waiting,
                     const std::string& name);

/// Writes every byte, waiting as the policy allows while the descriptor takes no more for now.
/// Never raises SIGPIPE: a reader that went away is a FileError (broken_pipe), so that a host
/// of the library is not ended by a FIFO's reader.
/// @throws FileError naming `name`: timed_out, operation_canceled, or the write's errno.
void writeAll(int fd, std::string_view bytes, const Waiting& waiting, const std::string& name);

}  // namespace fl::filesystem
