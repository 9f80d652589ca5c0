#pragma once

#include "httpc/output/FdSink.hpp"

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace httpc {

/// Where one transfer's body goes: standard output or a file.
///
/// A file is written in place, the way curl writes it: the named file itself is opened (see
/// FdSink: a symbolic link is followed, a FIFO or a device stays one, an existing file keeps its
/// inode, mode and other links) when the first byte of the body arrives, or by commit() when the
/// body is empty. A transfer that fails before its first byte leaves an existing file as it was;
/// one that fails later leaves what it wrote. Only with removeOnError does discard() remove the
/// file, and only a regular file that this run opened: a symbolic link, a FIFO or a device is
/// never removed.
///
/// Spooled, the body first goes to an unnamed temporary file and reaches the destination at
/// commit(), behind the head; that serves -i (the head is only known once the body has been
/// received), --fail (nothing is written for an error status) and parallel transfers onto
/// standard output (bodies do not interleave). Nothing is held in memory, and a spooled
/// destination is not touched before commit().
/// Distinct objects: safe. Shared objects: unsafe.
class OutputTarget {
public:
    /// @param path the output file; empty for standard output.
    /// @throws TransferError (exit code 23) when a spool file cannot be created.
    /// @param append a spooled body is added to the end of the file (-C) instead of replacing
    ///        what it held.
    /// @param waiting how the file waits for a FIFO's reader (see FdSink).
    OutputTarget(std::string path, bool spool, bool removeOnError = false, bool append = false,
                 fl::filesystem::Waiting waiting = fl::filesystem::Waiting::asCurl());
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    /// The stream to hand to the response; every call makes a new one onto the same sink.
    std::unique_ptr<std::iostream> bodyStream() const;
    std::uint64_t bodyBytes() const noexcept { return sink_->bytesWritten(); }
    /// A spooled target's destination, changed before commit() (-J): a file in the same folder.
    void setPath(std::string path) { path_ = std::move(path); }
    /// Keeps an existing file: the body goes to a new one beside it (see
    /// FdSink::keepExistingFiles()), and path() names it once it is open.
    void keepExistingFiles() noexcept;
    /// Whether the body waits in a spool file for commit().
    bool spooled() const noexcept { return spool_; }
    /// The final file name, empty for standard output.
    const std::string& path() const noexcept;
    /// What went wrong writing the body so far (the file could not be opened, a write failed);
    /// empty while nothing did.
    std::optional<std::string> failure() const;

    /// Writes the head (may be empty; only possible when spooled), the spooled body (unless
    /// withBody is false) and the tail (a chunked body's trailers; may be empty) to the
    /// destination, creating or truncating a file that the body did not open, and closes it.
    /// @throws TransferError (exit code 23) when opening or writing fails.
    void commit(std::string_view head, bool withBody = true, std::string_view tail = {});
    /// Before a transfer is tried again: drops what this try wrote and finishes the target. A
    /// spooled body is dropped; a plain file written directly is emptied again (what went into a
    /// FIFO or a device stays there).
    /// @return the bytes thrown away.
    std::uint64_t throwAway() noexcept;
    /// Ends the output of a failed transfer: closes the file, and removes it if asked to (see
    /// the class). Idempotent.
    void discard() noexcept;

private:
    void copySpoolTo(FdSink& destination);
    void finishDestination(FdSink& destination);

    std::string path_;
    bool spool_;
    bool removeOnError_;
    bool append_;
    bool keepExisting_ = false;
    fl::filesystem::Waiting waiting_;
    /// The body's sink: the spool file, standard output, or the destination file.
    std::shared_ptr<FdSink> sink_;
    /// The destination file of a spooled body, once commit() opened it.
    std::unique_ptr<FdSink> destination_;
    bool finished_ = false;
};

}  // namespace httpc
