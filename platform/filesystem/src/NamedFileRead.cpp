#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace fl::filesystem {

namespace {

[[noreturn]] void refuse(const std::string& path, FileKind kind, const char* why) {
    throw FileError(path, std::make_error_code(std::errc::operation_not_supported),
                    std::string("is ") + describe(kind) + why);
}

[[noreturn]] void tooLarge(const std::string& path, std::uint64_t limit) {
    throw FileError(path, std::make_error_code(std::errc::file_too_large),
                    "is larger than the limit of " + describeSize(limit));
}

void appendWhole(int fd, const std::string& name, std::uint64_t limit, const Waiting& waiting,
                 std::string& content) {
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (;;) {
        const std::size_t n = readSome(fd, buffer.data(), buffer.size(), waiting, name);
        if (n == 0) {
            return;
        }
        if (n > limit - content.size()) {
            tooLarge(name, limit);
        }
        content.append(buffer.data(), n);
    }
}

}  // namespace

std::string describeSize(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    if (bytes >= kib * kib && bytes % (kib * kib) == 0) {
        return std::to_string(bytes / (kib * kib)) + " MiB";
    }
    if (bytes >= kib && bytes % kib == 0) {
        return std::to_string(bytes / kib) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

OpenedFile openNamedFileForReading(const std::string& path, const Waiting& waiting) {
    // Non-blocking, so that opening a FIFO does not wait for its writer (the reads do, when
    // the policy lets them) and a device's open cannot hang.
    UniqueFd fd;
    do {
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    } while (!fd && errno == EINTR);
    if (!fd) {
        const int error = errno;
        struct stat status {};
        if (error == ENXIO && ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            refuse(path, FileKind::Socket, ", which cannot be read as a file");
        }
        throw FileError::fromErrno(path, error, "cannot be opened");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw FileError::fromErrno(path, errno, "cannot be examined");
    }
    OpenedFile opened;
    opened.kind = kindOf(status.st_mode);
    switch (opened.kind) {
        case FileKind::Regular:
            opened.size = static_cast<std::uint64_t>(status.st_size);
            break;
        case FileKind::CharacterDevice:
            break;
        case FileKind::Fifo:
            if (!waiting.waitsForPeer()) {
                refuse(path, opened.kind,
                       ", which is not read here: it could wait for a writer "
                       "for ever");
            }
            break;
        case FileKind::BlockDevice:
            if (!waiting.waitsForPeer()) {
                refuse(path, opened.kind, ", not a file to read");
            }
            break;
        case FileKind::Directory:
            throw FileError(path, std::make_error_code(std::errc::is_a_directory),
                            "is a directory");
        default:
            refuse(path, opened.kind, ", which cannot be read as a file");
    }
    opened.fd = std::move(fd);
    return opened;
}

std::string readWhole(int fd, const std::string& name, std::uint64_t limit,
                      const Waiting& waiting) {
    std::string content;
    appendWhole(fd, name, limit, waiting, content);
    return content;
}

std::string readNamedFile(const std::string& path, std::uint64_t limit, const Waiting& waiting) {
    OpenedFile opened = openNamedFileForReading(path, waiting);
    std::string content;
    if (opened.kind == FileKind::Regular) {
        if (opened.size > limit) {
            tooLarge(path, limit);
        }
        content.reserve(static_cast<std::size_t>(opened.size));
    }
    appendWhole(opened.fd.get(), path, limit, waiting, content);
    return content;
}

}  // namespace fl::filesystem
