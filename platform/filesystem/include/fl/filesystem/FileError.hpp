#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace fl::filesystem {

/// A file that a user named could not be read or written. what() names the file and says why:
/// "\"<path>\": <reason>". code() tells the cause apart for callers that act on it:
/// no_such_file_or_directory (it does not exist), file_too_large (the caller's bound was
/// reached), operation_canceled (the wait was ended by the caller), timed_out (the other end of
/// a FIFO or device made no progress), and otherwise the errno of the failing call or
/// operation_not_supported for a kind of file the operation refuses.
/// Distinct objects: safe. Shared objects: safe for const access.
class FileError : public std::runtime_error {
public:
    FileError(std::string path, std::error_code code, const std::string& reason);
    /// From an errno value, with strerror's text after the reason ("cannot write: ...").
    static FileError fromErrno(std::string path, int error, const std::string& reason);

    const std::string& path() const noexcept { return path_; }
    /// Why, without the path: what() is "\"<path>\": <reason>".
    const std::string& reason() const noexcept { return reason_; }
    std::error_code code() const noexcept { return code_; }
    /// Whether the file does not exist (nothing at the path, or a part of the path that should
    /// be a folder is none).
    bool isMissing() const noexcept;

private:
    std::string path_;
    std::string reason_;
    std::error_code code_;
};

}  // namespace fl::filesystem
