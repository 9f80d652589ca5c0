#include <fl/filesystem/FileKind.hpp>

#include <sys/stat.h>

namespace fl::filesystem {

FileKind kindOf(mode_t mode) noexcept {
    if (S_ISREG(mode)) {
        return FileKind::Regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::Directory;
    }
    if (S_ISFIFO(mode)) {
        return FileKind::Fifo;
    }
    if (S_ISSOCK(mode)) {
        return FileKind::Socket;
    }
    if (S_ISCHR(mode)) {
        return FileKind::CharacterDevice;
    }
    if (S_ISBLK(mode)) {
        return FileKind::BlockDevice;
    }
    if (S_ISLNK(mode)) {
        return FileKind::SymbolicLink;
    }
    return FileKind::Other;
}

const char* describe(FileKind kind) noexcept {
    switch (kind) {
        case FileKind::Regular:
            return "a regular file";
        case FileKind::Directory:
            return "a directory";
        case FileKind::Fifo:
            return "a FIFO";
        case FileKind::Socket:
            return "a socket";
        case FileKind::CharacterDevice:
            return "a character device";
        case FileKind::BlockDevice:
            return "a block device";
        case FileKind::SymbolicLink:
            return "a symbolic link";
        default:
            return "a special file";
    }
}

}  // namespace fl::filesystem
