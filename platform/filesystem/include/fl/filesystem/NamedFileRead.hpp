#pragma once

#include <fl/filesystem/OpenedFile.hpp>
#include <fl/filesystem/Waiting.hpp>

#include <cstdint>
#include <string>

namespace fl::filesystem {

/// Opens a file that a user named for reading, following symbolic links:
/// - a regular file or a character device is opened (a device such as /dev/null reads as
///   empty);
/// - a FIFO is opened under Waiting::asCurl() (its reads then wait for a writer, as curl's
///   do) and refused under Waiting::bounded(), whose callers must not wait for a writer that
///   may never come (operation_not_supported);
/// - a block device is read under asCurl(), as curl would read it, and refused under
///   bounded(): a disk is no file of settings;
/// - a directory (is_a_directory) and a socket are refused.
/// Opening never waits, whatever the file.
/// @throws FileError: no_such_file_or_directory when nothing is there (a dangling link too),
///         otherwise naming the refusal or the failing call.
OpenedFile openNamedFileForReading(const std::string& path, const Waiting& waiting);

/// The whole content of a file that a user named, opened as openNamedFileForReading() opens it.
/// Every whole read has a bound: a file that holds more than limit bytes is refused
/// (file_too_large, the message naming the bound), before it is read when it is a regular
/// file, as soon as the bound is passed otherwise (/dev/zero, a FIFO that never ends).
/// @throws FileError, std::bad_alloc.
std::string readNamedFile(const std::string& path, std::uint64_t limit, const Waiting& waiting);

/// The rest of what a descriptor that is already open holds (standard input), with the same
/// bound; name is what messages call it.
/// @throws FileError, std::bad_alloc.
std::string readWhole(int fd, const std::string& name, std::uint64_t limit, const Waiting& waiting);

/// A bound in words for messages: "64 MiB", "512 KiB", "100 bytes".
std::string describeSize(std::uint64_t bytes);

}  // namespace fl::filesystem
