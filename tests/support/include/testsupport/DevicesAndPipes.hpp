#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

/// Makes a character device at path with the given numbers (1, 3: a stand-in for /dev/null;
/// 1, 5: for /dev/zero), inside a test's own folder: the system's devices are never touched.
/// @return why it could not be made (not root, or mknod refused), for GTEST_SKIP; nothing when
///         it was made.
std::optional<std::string> makeCharacterDevice(const std::filesystem::path& path, unsigned major,
                                               unsigned minor);

/// Reads a FIFO on a thread of its own, from before a writer comes until the last writer has
/// gone: what a program that reads a tool's output through a named pipe gets. It is the FIFO's
/// reader from construction on, so a writer that will not wait for one finds it.
/// Distinct objects: safe. Shared objects: unsafe.
class FifoReader {
public:
    /// Makes the FIFO when nothing is at path yet.
    explicit FifoReader(const std::filesystem::path& path);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool opened() const noexcept { return fd_ >= 0; }
    /// What came through. A read still waiting for a first writer is ended.
    std::string finish();

private:
    void read();

    std::filesystem::path path_;
    int fd_;
    std::string content_;
    std::thread thread_;
};

/// Writes content into a FIFO on a thread of its own once a reader opens it (the writer's open
/// waits for it, as a program's would), then closes it: what a tool gets that reads its input
/// from a named pipe.
/// Distinct objects: safe. Shared objects: unsafe.
class FifoWriter {
public:
    /// Makes the FIFO when nothing is at path yet.
    FifoWriter(const std::filesystem::path& path, std::string content);
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    /// Waits for the writer to end; one still waiting for a reader is ended first.
    void finish();

private:
    std::filesystem::path path_;
    std::string content_;
    std::thread thread_;
};

/// A Unix socket bound at a path for as long as the object lives.
/// Distinct objects: safe. Shared objects: unsafe.
class BoundSocket {
public:
    explicit BoundSocket(const std::filesystem::path& path);
    ~BoundSocket();
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool bound() const noexcept { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

/// The files this process writes can grow to `bytes` at most while the object lives (a stand-in
/// for a full disk that works for root too); a write past it fails with EFBIG instead of
/// raising SIGXFSZ. Child processes started meanwhile inherit both.
/// Distinct objects: unsafe (one per process at a time). Shared objects: unsafe.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace testsupport
