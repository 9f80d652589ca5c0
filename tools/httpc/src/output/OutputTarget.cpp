#include "httpc/output/OutputTarget.hpp"

#include "httpc/output/ExitCodes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace httpc {

namespace {

[[noreturn]] void failWrite(const std::string& what, int error) {
    throw TransferError(exitcode::WRITE_ERROR, what + ": " + std::strerror(error));
}

std::string describe(const FdSink& sink) {
    if (sink.openFailed()) {
        return "Failed to open the file " + sink.path() + ": " + std::strerror(sink.error());
    }
    return std::string("Failure writing output to destination: ") + std::strerror(sink.error());
}

std::filesystem::path temporaryFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

// The spool goes beside a destination that is (or will be) a plain file, so that a large body
// stays on the disk it is meant for; beside anything else (a device, a FIFO: /dev/null) nothing
// may be created, and the spool goes to the temporary folder.
std::filesystem::path spoolFolder(const std::string& path) {
    if (path.empty()) {
        return temporaryFolder();
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 ? !S_ISREG(status.st_mode) : errno != ENOENT) {
        return temporaryFolder();
    }
    const auto folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A file without a name in the folder: it disappears with its descriptor, whatever happens.
int createSpoolFile(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // Not every file system has unnamed files: a named one, unlinked at once.
    std::string pattern = (folder / ".httpc-spool-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) {
        failWrite("Failed to create a temporary file in " + folder.string(), errno);
    }
    ::unlink(name.data());
    return named;
}

// Removes what a failed transfer wrote, if it is a plain file of its own: a symbolic link, a
// FIFO or a device at that name is the user's, not this run's.
void removeRegularFile(const std::string& path) noexcept {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        ::unlink(path.c_str());
    }
}

}  // namespace

OutputTarget::OutputTarget(std::string path, bool spool, bool removeOnError, bool append,
                           fl::filesystem::Waiting waiting)
    : path_(std::move(path)),
      spool_(spool),
      removeOnError_(removeOnError),
      append_(append),
      waiting_(waiting) {
    if (spool_) {
        sink_ = std::make_shared<FdSink>(createSpoolFile(spoolFolder(path_)), true, waiting_);
    } else if (path_.empty()) {
        sink_ = std::make_shared<FdSink>(STDOUT_FILENO, false, waiting_);
    } else {
        sink_ = std::make_shared<FdSink>(path_, false, waiting_);
    }
}

OutputTarget::~OutputTarget() {
    discard();
}

void OutputTarget::keepExistingFiles() noexcept {
    keepExisting_ = true;
    if (!spool_ && !path_.empty()) {
        sink_->keepExistingFiles();
    }
}

const std::string& OutputTarget::path() const noexcept {
    // The file the body went to: with keepExistingFiles() maybe another than the one named.
    if (destination_) {
        return destination_->path();
    }
    return !spool_ && !path_.empty() ? sink_->path() : path_;
}

std::unique_ptr<std::iostream> OutputTarget::bodyStream() const {
    return std::make_unique<FdSinkStream>(sink_);
}

std::optional<std::string> OutputTarget::failure() const {
    if (sink_->error() == 0) {
        return std::nullopt;
    }
    return spool_
               ? "Failed to write the spooled body: " + std::string(std::strerror(sink_->error()))
               : describe(*sink_);
}

void OutputTarget::copySpoolTo(FdSink& destination) {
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
        if (!destination.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            throw TransferError(exitcode::WRITE_ERROR, describe(destination));
        }
    }
}

void OutputTarget::finishDestination(FdSink& destination) {
    // An empty body still makes the file, as with curl.
    if (!destination.open() || !destination.close()) {
        throw TransferError(exitcode::WRITE_ERROR, describe(destination));
    }
}

void OutputTarget::commit(std::string_view head, bool withBody, std::string_view tail) {
    if (finished_) {
        return;
    }
    if (const auto message = failure()) {
        throw TransferError(exitcode::WRITE_ERROR, *message);
    }
    if (!spool_) {
        if (!path_.empty()) {
            finishDestination(*sink_);
        }
        finished_ = true;
        return;
    }
    FdSink* destination = nullptr;
    FdSink standardOutput(STDOUT_FILENO, false, waiting_);
    if (path_.empty()) {
        destination = &standardOutput;
    } else {
        destination_ = std::make_unique<FdSink>(path_, append_, waiting_);
        if (keepExisting_) {
            destination_->keepExistingFiles();
        }
        destination = destination_.get();
    }
    if (!destination->write(head)) {
        throw TransferError(exitcode::WRITE_ERROR, describe(*destination));
    }
    if (withBody) {
        copySpoolTo(*destination);
    }
    if (!destination->write(tail)) {
        throw TransferError(exitcode::WRITE_ERROR, describe(*destination));
    }
    if (!path_.empty()) {
        finishDestination(*destination);
    }
    finished_ = true;
}

std::uint64_t OutputTarget::throwAway() noexcept {
    const std::uint64_t bytes = sink_->bytesWritten();
    if (!finished_ && !spool_ && !path_.empty() && sink_->fd() >= 0) {
        struct stat status {};
        if (::fstat(sink_->fd(), &status) == 0 && S_ISREG(status.st_mode)) {
            static_cast<void>(::ftruncate(sink_->fd(), 0));
        }
    }
    if (!spool_ && !path_.empty()) {
        static_cast<void>(sink_->close());
    }
    finished_ = true;
    return bytes;
}

void OutputTarget::discard() noexcept {
    if (finished_) {
        return;
    }
    finished_ = true;
    FdSink* file = spool_ ? destination_.get() : (path_.empty() ? nullptr : sink_.get());
    if (file == nullptr) {
        return;
    }
    static_cast<void>(file->close());
    if (removeOnError_ && file->opened()) {
        removeRegularFile(file->path());
    }
}

}  // namespace httpc
