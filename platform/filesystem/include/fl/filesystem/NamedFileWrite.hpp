#pragma once

#include <fl/filesystem/OpenedFile.hpp>
#include <fl/filesystem/Waiting.hpp>

#include <sys/types.h>

#include <string>
#include <string_view>

namespace fl::filesystem {

/// How openNamedFileInPlace() opens a file.
struct InPlaceOpen {
    /// Added to (O_APPEND) rather than emptied first.
    bool append = false;
    /// Only a file that does not exist yet (O_EXCL): any existing path, a symbolic link too,
    /// is refused with EEXIST.
    bool exclusive = false;
    /// The mode of a file that does not exist yet, less the umask.
    mode_t newFileMode = 0666;
};

/// Opens a file that a user named for writing into it as it is, the way curl opens its output
/// (-o, -D): the path itself, following symbolic links, created when missing, emptied unless
/// appended to. An existing file keeps its inode, owner, mode and other names; a FIFO, a
/// character device or a block device stays what it is and is written into (curl writes an
/// image onto a disk that way). A FIFO needs a reader: under Waiting::asCurl() the open waits
/// for one, under Waiting::bounded() a FIFO without one is refused ("no reader"). A directory
/// and a socket are refused.
/// @throws FileError naming the path and why.
OpenedFile openNamedFileInPlace(const std::string& path, const InPlaceOpen& how,
                                const Waiting& waiting);

/// How writeNamedFile() writes a file.
struct WholeFileWrite {
    /// The mode of a file that does not exist yet, less the umask (0600: cookie jars hold
    /// credentials).
    mode_t newFileMode = 0600;
    Waiting waiting = Waiting::bounded();
};

/// Writes the whole of a file that a user named (a cookie jar), so that it holds `content` and
/// nothing else:
/// - a symbolic link is followed as curl follows it: what it points to is written (a dangling
///   link gets its target), and the link stays a link;
/// - a regular file is replaced at once, never seen half written: a new file is written beside
///   the file itself (in its folder, named "<name>.<random>.tmp"), flushed to the disk and
///   renamed over it. It keeps the file's mode, owner and group where those can be kept; where
///   the owner or group cannot (another user's file), only the owner's permission bits are kept,
///   so that nobody gains access to what it holds;
/// - a regular file with other hard links is replaced in the same way, so its other names keep
///   what they held. Writing into it in place would keep the links, but a failure half-way
///   (a full disk) would leave it broken, and a link that someone else made to a file of
///   theirs would be written through;
/// - a file that does not exist is made the same way, with newFileMode;
/// - a FIFO or a character device (/dev/null) is written into and stays what it is, never
///   replaced. A FIFO needs a reader, as for openNamedFileInPlace();
/// - a block device, a socket and a directory are refused: a disk is no place for a file's
///   content, and a socket cannot be opened.
/// On every failure the file is as it was and nothing is left beside it (what a FIFO's reader or
/// a device took cannot be taken back).
/// @throws FileError naming the path and why.
void writeNamedFile(const std::string& path, std::string_view content, const WholeFileWrite& how);

}  // namespace fl::filesystem
