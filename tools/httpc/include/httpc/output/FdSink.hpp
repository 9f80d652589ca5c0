#pragma once

#include <fl/filesystem/Waiting.hpp>

#include <cstdint>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace httpc {

/// Writes all bytes to a file descriptor (standard output or error), retrying after signals and
/// short writes.
/// @return false (errno set) when the descriptor refuses them.
bool writeAll(int fd, std::string_view bytes) noexcept;

/// Where received bytes go: a file descriptor, or a named file that is opened in place when the
/// first bytes arrive (or by open()), with the count of bytes written and the errno of the first
/// failure. The descriptor is closed on destruction (or by close()) when owned.
///
/// A named file is opened as curl opens it (fl::filesystem::openNamedFileInPlace): the path
/// itself, following a symbolic link, created with mode 0666 less the umask when missing,
/// emptied first. An existing file keeps its inode, owner, mode and other links; a FIFO or a
/// device stays one. Waits for a FIFO's reader, or for a reader or device that takes its time,
/// end as the Waiting given says (httpc's: at a signal).
/// Distinct objects: safe. Shared objects: unsafe.
class FdSink {
public:
    FdSink(int fd, bool owned,
           fl::filesystem::Waiting waiting = fl::filesystem::Waiting::asCurl()) noexcept
        : fd_(fd), owned_(owned), waiting_(waiting) {}
    /// @param append the file is added to (O_APPEND) rather than emptied first.
    explicit FdSink(std::string path, bool append = false,
                    fl::filesystem::Waiting waiting = fl::filesystem::Waiting::asCurl())
        : path_(std::move(path)), owned_(true), append_(append), waiting_(waiting) {}
    ~FdSink();
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;

    /// The descriptor; -1 while a named file is not open.
    int fd() const noexcept { return fd_; }
    /// The named file, empty for a descriptor given at construction.
    const std::string& path() const noexcept { return path_; }
    /// True once a named file was opened by this sink (also after close()).
    bool opened() const noexcept { return opened_; }
    std::uint64_t bytesWritten() const noexcept { return written_; }
    /// 0 while every open and write succeeded.
    int error() const noexcept { return error_; }
    /// True when the failure was opening the named file.
    bool openFailed() const noexcept { return openFailed_; }

    /// Keeps every existing file, as curl's --no-clobber: open() creates the named file only
    /// when it does not exist, else the first of "name.1" ... "name.99" that does not, and
    /// path() names it from then on.
    void keepExistingFiles() noexcept { keepExisting_ = true; }
    /// Opens a named file that is not open yet; true when the sink can be written.
    bool open() noexcept;
    bool write(std::string_view bytes) noexcept;
    /// Closes an owned descriptor; false (error() set) when the close reports a lost write.
    bool close() noexcept;

private:
    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
    bool append_ = false;
    bool keepExisting_ = false;
    fl::filesystem::Waiting waiting_;
    bool opened_ = false;
    bool openFailed_ = false;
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
