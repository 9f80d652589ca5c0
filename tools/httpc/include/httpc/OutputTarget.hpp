#pragma once

#include "httpc/FdSink.hpp"

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace httpc {

/// Where one transfer's body goes: standard output or a file.
///
/// A file is written under a temporary name in its own folder and renamed over the final name
/// only by commit(), so an interrupted or failed transfer never leaves a file that looks
/// complete; discard() (and the destructor, without commit) removes it.
///
/// Spooled, the body first goes to an unnamed temporary file and reaches the destination at
/// commit(), behind the head; that serves -i (the head is only known once the body has been
/// received), --fail on standard output (nothing is shown for an error status) and parallel
/// transfers (bodies on standard output do not interleave). Nothing is held in memory.
/// Distinct objects: safe. Shared objects: unsafe.
class OutputTarget {
public:
    /// @param path the output file; empty for standard output.
    /// @throws TransferError (exit code 23) when a temporary file cannot be created.
    OutputTarget(std::string path, bool spool);
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    /// The stream to hand to the response; every call makes a new one onto the same sink.
    std::unique_ptr<std::iostream> bodyStream() const;
    std::uint64_t bodyBytes() const noexcept { return sink_->bytesWritten(); }
    /// The final file name, empty for standard output.
    const std::string& path() const noexcept { return path_; }

    /// Writes the head (may be empty; only possible when spooled) and the spooled body to the
    /// destination and gives the file its final name.
    /// @throws TransferError (exit code 23) when writing or renaming fails.
    void commit(std::string_view head);
    /// Drops the body and removes the temporary file. Idempotent.
    void discard() noexcept;

private:
    void copySpoolTo(int fd);

    std::string path_;
    bool spool_;
    std::string partPath_;
    std::shared_ptr<FdSink> sink_;
    bool finished_ = false;
};

}  // namespace httpc
