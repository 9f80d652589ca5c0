#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

/// A fresh directory under the system's temporary directory, removed with its contents on
/// destruction.
/// Distinct objects: safe. Shared objects: safe for const access.
class TempDirectory {
public:
    /// @throws std::system_error when the directory cannot be created.
    explicit TempDirectory(std::string_view prefix = "testsupport");
    ~TempDirectory();
    TempDirectory(TempDirectory&& other) noexcept;
    TempDirectory& operator=(TempDirectory&& other) noexcept;
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    /// Writes (or replaces) a file, creating parent directories.
    /// @return the file's full path. @throws std::runtime_error when writing fails.
    std::filesystem::path write(const std::filesystem::path& relativeName,
                                std::string_view content) const;

private:
    void removeNow() noexcept;

    std::filesystem::path path_;
};

}  // namespace testsupport
