#include <fl/filesystem/FileError.hpp>

#include <cstring>
#include <utility>

namespace fl::filesystem {

FileError::FileError(std::string path, std::error_code code, const std::string& reason)
    : std::runtime_error("\"" + path + "\": " + reason),
      path_(std::move(path)),
      reason_(reason),
      code_(code) {}

FileError FileError::fromErrno(std::string path, int error, const std::string& reason) {
    return FileError(std::move(path), std::error_code(error, std::generic_category()),
                     reason + ": " + std::strerror(error));
}

bool FileError::isMissing() const noexcept {
    return code_ == std::errc::no_such_file_or_directory || code_ == std::errc::not_a_directory;
}

}  // namespace fl::filesystem
