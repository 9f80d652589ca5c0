/*
 * Owns a directory below the system's temporary path: the constructor creates it, the destructor
 * deletes it with its contents, and a move passes on that duty. An empty path_ means that nothing
 * is owned.
 */
#include "testsupport/TempDirectory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace testsupport {

TempDirectory::TempDirectory(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    removeNow();
}

TempDirectory::TempDirectory(TempDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
    if (this != &other) {
        // Deletes the directory held so far before taking the other; the self check above keeps a
        // self-move from deleting it.
        removeNow();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempDirectory::removeNow() noexcept {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }
}

std::filesystem::path TempDirectory::write(const std::filesystem::path& relativeName,
                                           std::string_view content) const {
    const std::filesystem::path file = path_ / relativeName;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Tested after close(), so a failed open, write or final flush is noticed.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

}  // namespace testsupport
