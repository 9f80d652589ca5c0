#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileWrite.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace fl::filesystem {

namespace {

[[noreturn]] void refuse(const std::string& path, FileKind kind, const char* why) {
    throw FileError(path, std::make_error_code(std::errc::operation_not_supported),
                    std::string("is ") + describe(kind) + why);
}

// How often an open that waits for a FIFO's reader, and must stay cancellable, tries again:
// Linux tells nobody when a reader starts waiting in open(2).
constexpr int READER_RETRY_MS = 100;

// Opens for writing without waiting, or waits for a FIFO's reader as the policy allows. The
// descriptor is non-blocking.
UniqueFd openForWriting(const std::string& path, int flags, mode_t mode, const Waiting& waiting) {
    const int common = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    for (;;) {
        UniqueFd fd(::open(path.c_str(), flags | common | O_NONBLOCK, mode));
        if (fd) {
            return fd;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        struct stat status {};
        const bool known = error == ENXIO && ::stat(path.c_str(), &status) == 0;
        if (known && S_ISSOCK(status.st_mode)) {
            refuse(path, FileKind::Socket, ", which cannot be written as a file");
        }
        if (!known || !S_ISFIFO(status.st_mode)) {
            if (error == EISDIR) {
                throw FileError(path, std::make_error_code(std::errc::is_a_directory),
                                "is a directory");
            }
            throw FileError::fromErrno(path, error, "cannot be opened for writing");
        }
        // A FIFO that nobody reads yet.
        if (!waiting.waitsForPeer()) {
            throw FileError(path, std::make_error_code(std::errc::no_such_device_or_address),
                            "is a FIFO with no reader");
        }
        if (waiting.cancelFd() < 0) {
            // As curl: the open waits for the reader.
            do {
                fd.reset(::open(path.c_str(), flags | common, mode));
            } while (!fd && errno == EINTR);
            if (!fd) {
                throw FileError::fromErrno(path, errno, "cannot be opened for writing");
            }
            ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
            return fd;
        }
        pollfd cancel{waiting.cancelFd(), POLLIN, 0};
        if (::poll(&cancel, 1, READER_RETRY_MS) > 0) {
            throw FileError(path, std::make_error_code(std::errc::operation_canceled),
                            "interrupted while waiting for a reader");
        }
    }
}

// The file that a chain of symbolic links ends at; the name itself when it is no link or
// does not exist.
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        std::vector<char> buffer(PATH_MAX);
        ssize_t length = 0;
        for (;;) {
            length = ::readlink(current.c_str(), buffer.data(), buffer.size());
            if (length < 0) {
                throw FileError::fromErrno(path, errno, "cannot be followed");
            }
            if (static_cast<std::size_t>(length) < buffer.size()) {
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.empty() || target.front() != '/') {
            const auto slash = current.rfind('/');
            if (slash != std::string::npos) {
                target.insert(0, current, 0, slash + 1);
            }
        }
        current = target;
    }
    throw FileError::fromErrno(path, ELOOP, "cannot be followed");
}

std::string randomName() {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) {
            break;  // the name only has to be unlikely; O_EXCL makes it safe
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string name;
    for (const unsigned char byte : bytes) {
        name += alphabet[byte % (sizeof alphabet - 1)];
    }
    return name;
}

// A file being written beside the one it replaces; removed unless it took that one's place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    /// Creates it beside target, for its owner alone or with newFileMode.
    UniqueFd create(const std::string& userPath, const std::string& target, mode_t mode) {
        const auto slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        // Room for the suffix within a file name's 255 bytes.
        const std::string name =
            (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && (error == EEXIST || error == EINTR); ++attempt) {
            std::string candidate = folder + name + "." + randomName() + ".tmp";
            UniqueFd fd(::open(candidate.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            if (fd) {
                path_ = std::move(candidate);
                return fd;
            }
            error = errno;
        }
        throw FileError::fromErrno(userPath, error, "cannot make a new file beside it");
    }
    const std::string& path() const noexcept { return path_; }
    /// It took the place of the file it replaces.
    void kept() noexcept { path_.clear(); }

private:
    std::string path_;
};

// Gives the new file the old one's owner, group and mode. Where the owner or group cannot
// be given, only the owner's bits stay: the group's and others' were meant for other people.
void keepOwnerAndMode(int fd, const struct stat& old, const std::string& path) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        throw FileError::fromErrno(path, errno, "cannot examine its new file");
    }
    if (own.st_uid != old.st_uid) {
        static_cast<void>(::fchown(fd, old.st_uid, static_cast<gid_t>(-1)));
    }
    if (own.st_gid != old.st_gid) {
        static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
    }
    if (::fstat(fd, &own) != 0) {
        throw FileError::fromErrno(path, errno, "cannot examine its new file");
    }
    mode_t mode = old.st_mode & 07777;
    if (own.st_uid != old.st_uid || own.st_gid != old.st_gid) {
        mode &= 0700;
    }
    if (::fchmod(fd, mode) != 0) {
        throw FileError::fromErrno(path, errno, "cannot keep its mode");
    }
}

void syncFolderOf(const std::string& target) noexcept {
    const auto slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        static_cast<void>(::fsync(fd.get()));  // the rename's durability is best effort
    }
}

void replaceRegular(const std::string& path, const std::string& target, std::string_view content,
                    const struct stat* old, const WholeFileWrite& how) {
    TemporaryFile temporary;
    UniqueFd fd = temporary.create(path, target, old != nullptr ? 0600 : how.newFileMode);
    if (old != nullptr) {
        keepOwnerAndMode(fd.get(), *old, path);
    }
    writeAll(fd.get(), content, Waiting::bounded(), path);
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        throw FileError::fromErrno(path, errno, "cannot write");
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        throw FileError::fromErrno(path, errno, "cannot be replaced");
    }
    temporary.kept();
    syncFolderOf(target);
}

}  // namespace

OpenedFile openNamedFileInPlace(const std::string& path, const InPlaceOpen& how,
                                const Waiting& waiting) {
    OpenedFile opened;
    const int flags =
        how.exclusive ? O_CREAT | O_EXCL : O_CREAT | (how.append ? O_APPEND : O_TRUNC);
    opened.fd = openForWriting(path, flags, how.newFileMode, waiting);
    struct stat status {};
    if (::fstat(opened.fd.get(), &status) != 0) {
        throw FileError::fromErrno(path, errno, "cannot be examined");
    }
    opened.kind = kindOf(status.st_mode);
    if (opened.kind == FileKind::Regular) {
        opened.size = static_cast<std::uint64_t>(status.st_size);
    }
    return opened;
}

void writeNamedFile(const std::string& path, std::string_view content, const WholeFileWrite& how) {
    const std::string target = followLinks(path);
    // A file swapped for another kind between the look and the open is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                throw FileError::fromErrno(path, errno, "cannot be examined");
            }
            replaceRegular(path, target, content, nullptr, how);
            return;
        }
        const FileKind kind = kindOf(status.st_mode);
        switch (kind) {
            case FileKind::Regular:
                replaceRegular(path, target, content, &status, how);
                return;
            case FileKind::Fifo:
            case FileKind::CharacterDevice: {
                UniqueFd fd = openForWriting(target, 0, 0, how.waiting);
                struct stat opened {};
                if (::fstat(fd.get(), &opened) != 0) {
                    throw FileError::fromErrno(path, errno, "cannot be examined");
                }
                if (kindOf(opened.st_mode) != kind) {
                    continue;
                }
                writeAll(fd.get(), content, how.waiting, path);
                if (!fd.close()) {
                    throw FileError::fromErrno(path, errno, "cannot write");
                }
                return;
            }
            case FileKind::Directory:
                throw FileError(path, std::make_error_code(std::errc::is_a_directory),
                                "is a directory");
            case FileKind::BlockDevice:
                refuse(path, kind, ", not a place for a file's content");
            default:
                refuse(path, kind, ", which cannot be written as a file");
        }
    }
    throw FileError(path, std::make_error_code(std::errc::resource_unavailable_try_again),
                    "changed while it was being written");
}

}  // namespace fl::filesystem
