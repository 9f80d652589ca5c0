#pragma once

#include <istream>
#include <streambuf>
#include <string>

namespace foundation::httpclient_core {

/// A readable, seekable stream over a string it owns: the bytes given to
/// HttpRequest::setRequestBody(std::string) are read where they are. std::istringstream copies
/// its string in C++17 (a 100 MiB body cost a second 100 MiB and a pass over both).
/// Distinct objects: safe. Shared objects: unsafe.
class StringBodyStream : public std::istream {
public:
    explicit StringBodyStream(std::string bytes);
    StringBodyStream(const StringBodyStream&) = delete;
    StringBodyStream& operator=(const StringBodyStream&) = delete;

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::string bytes);

    protected:
        std::streamsize showmanyc() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                         std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        std::string bytes_;
    };

    Buffer buffer_;
};

}  // namespace foundation::httpclient_core
