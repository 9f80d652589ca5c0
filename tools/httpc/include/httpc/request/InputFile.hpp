#pragma once

#include <fl/filesystem/Waiting.hpp>

#include <cstdint>
#include <string>

namespace httpc {

/// The largest file that httpc reads whole for a request's data (-d, --data-binary,
/// --data-urlencode, --json and --url-query with @file, -F with a file that is not a regular
/// one): curl's own limit for a file it reads into memory, 1 GiB. A regular file sent alone is
/// streamed instead and has no bound.
constexpr std::uint64_t MAX_DATA_FILE_SIZE = 1024ULL * 1024 * 1024;
/// The largest -K config file and -w @file format: 16 MiB, far beyond any real one.
constexpr std::uint64_t MAX_TEXT_FILE_SIZE = 16ULL * 1024 * 1024;

/// The whole of a file a user named for httpc to read, as curl reads it: "-" is standard input,
/// a FIFO waits for its writer, anything else by fl::filesystem::readNamedFile's rules, with
/// the bound given.
/// @throws fl::filesystem::FileError: no_such_file_or_directory, file_too_large (naming the
///         bound), operation_canceled when the wait was ended, or why it cannot be read.
std::string readInputFile(const std::string& path, std::uint64_t limit,
                          const fl::filesystem::Waiting& waiting);

}  // namespace httpc
