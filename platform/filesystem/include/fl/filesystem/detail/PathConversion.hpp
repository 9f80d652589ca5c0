#pragma once

#include <filesystem>
#include <string>

namespace fl::filesystem::detail {

/// A UTF-16 path as a native path (UTF-8 on Linux).
/// @throws std::invalid_argument for malformed UTF-16 (an unpaired surrogate).
std::filesystem::path to_filesystem(const std::u16string& path);

/// The form under which the file can be opened by C APIs (libcurl): the native narrow text.
std::string make_access_form(const std::filesystem::path& path);

/// UTF-8 to UTF-16. @throws std::invalid_argument for malformed UTF-8 (a truncated or
/// overlong sequence, an encoded surrogate, a code point above U+10FFFF).
std::u16string from_utf8(const std::string& text);

/// UTF-16 to UTF-8. @throws std::invalid_argument for an unpaired surrogate.
std::string to_utf8(const std::u16string& text);

}  // namespace fl::filesystem::detail
