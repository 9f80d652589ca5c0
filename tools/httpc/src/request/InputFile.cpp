#include "httpc/request/InputFile.hpp"

#include <fl/filesystem/NamedFileRead.hpp>

#include <unistd.h>

namespace httpc {

std::string readInputFile(const std::string& path, std::uint64_t limit,
                          const fl::filesystem::Waiting& waiting) {
    if (path == "-") {
        return fl::filesystem::readWhole(STDIN_FILENO, "standard input", limit, waiting);
    }
    return fl::filesystem::readNamedFile(path, limit, waiting);
}

}  // namespace httpc
