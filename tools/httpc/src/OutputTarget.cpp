#include "httpc/OutputTarget.hpp"

#include "httpc/ExitCodes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace httpc {

namespace {

[[noreturn]] void failWrite(const std::string& what, int error) {
    throw TransferError(exitcode::writeError, what + ": " + std::strerror(error));
}

std::filesystem::path folderOf(const std::string& path) {
    auto folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A new file next to the destination, with the permissions a plain creation would give it.
int createPartFile(const std::string& path, std::string& partPath) {
    static std::atomic<unsigned> counter{0};
    const auto name = std::filesystem::path(path).filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        partPath = (folderOf(path) / ("." + name + ".httpc-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter++) + ".part"))
                       .string();
        const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            failWrite("Failed to create the file " + path, errno);
        }
    }
    failWrite("Failed to create the file " + path, EEXIST);
}

// An unnamed file in the folder: it disappears with its descriptor, whatever happens.
int createSpoolFile(const std::filesystem::path& folder) {
    std::string pattern = (folder / ".httpc-spool-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        failWrite("Failed to create a temporary file in " + folder.string(), errno);
    }
    ::unlink(name.data());
    return fd;
}

std::filesystem::path temporaryFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

}  // namespace

OutputTarget::OutputTarget(std::string path, bool spool) : path_(std::move(path)), spool_(spool) {
    if (spool_) {
        sink_ = std::make_shared<FdSink>(
            createSpoolFile(path_.empty() ? temporaryFolder() : folderOf(path_)), true);
    } else if (path_.empty()) {
        sink_ = std::make_shared<FdSink>(STDOUT_FILENO, false);
    } else {
        sink_ = std::make_shared<FdSink>(createPartFile(path_, partPath_), true);
    }
}

OutputTarget::~OutputTarget() {
    discard();
}

std::unique_ptr<std::iostream> OutputTarget::bodyStream() const {
    return std::make_unique<FdSinkStream>(sink_);
}

void OutputTarget::copySpoolTo(int fd) {
    if (::lseek(sink_->fd(), 0, SEEK_SET) < 0) {
        failWrite("Failed to read back the spooled body", errno);
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(sink_->fd(), buffer.data(), buffer.size());
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWrite("Failed to read back the spooled body", errno);
        }
        if (!writeAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            failWrite("Failure writing output to destination", errno);
        }
    }
}

void OutputTarget::commit(std::string_view head) {
    if (finished_) {
        return;
    }
    if (sink_->error() != 0) {
        failWrite("Failure writing output to destination", sink_->error());
    }
    if (spool_) {
        int destination = STDOUT_FILENO;
        std::unique_ptr<FdSink> file;
        if (!path_.empty()) {
            file = std::make_unique<FdSink>(createPartFile(path_, partPath_), true);
            destination = file->fd();
        }
        if (!writeAll(destination, head)) {
            failWrite("Failure writing output to destination", errno);
        }
        copySpoolTo(destination);
    }
    if (!partPath_.empty()) {
        if (std::rename(partPath_.c_str(), path_.c_str()) != 0) {
            failWrite("Failed to rename " + partPath_ + " to " + path_, errno);
        }
        partPath_.clear();
    }
    finished_ = true;
}

void OutputTarget::discard() noexcept {
    if (!partPath_.empty()) {
        ::unlink(partPath_.c_str());
        partPath_.clear();
    }
    finished_ = true;
}

}  // namespace httpc
