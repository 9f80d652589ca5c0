#pragma once

#include <fl/filesystem/FileKind.hpp>
#include <fl/filesystem/UniqueFd.hpp>

#include <cstdint>

namespace fl::filesystem {

/// A file that a user named, opened by the rules of NamedFileRead.hpp or NamedFileWrite.hpp.
/// The descriptor is non-blocking: use readSome and writeAll (Waiting.hpp) on it.
struct OpenedFile {
    UniqueFd fd;
    FileKind kind = FileKind::Regular;
    /// A regular file's size when it was opened (after emptying, for writing); 0 for others.
    std::uint64_t size = 0;
};

}  // namespace fl::filesystem
