#pragma once

#include <sys/types.h>

namespace fl::filesystem {

/// What a path names, as stat(2) tells it.
enum class FileKind : int {
    Regular,
    Directory,
    Fifo,
    Socket,
    CharacterDevice,
    BlockDevice,
    SymbolicLink,
    Other,
};

/// The kind of a st_mode.
FileKind kindOf(mode_t mode) noexcept;

/// The kind in words, with its article ("a FIFO", "a character device"), for messages.
const char* describe(FileKind kind) noexcept;

}  // namespace fl::filesystem
