#include "StringBodyStream.hpp"

#include <utility>

namespace foundation::httpclient_core {

StringBodyStream::Buffer::Buffer(std::string bytes) : bytes_(std::move(bytes)) {
    // Read only: the get area is the string itself, so reads copy straight out of it.
    char* begin = bytes_.data();
    setg(begin, begin, begin + bytes_.size());
}

std::streamsize StringBodyStream::Buffer::showmanyc() {
    return egptr() - gptr();
}

StringBodyStream::Buffer::pos_type StringBodyStream::Buffer::seekoff(
    off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
    const auto fail = pos_type(off_type(-1));
    if ((which & std::ios_base::in) == 0 || (which & std::ios_base::out) != 0) {
        return fail;
    }
    const auto size = static_cast<off_type>(bytes_.size());
    off_type base = 0;
    if (dir == std::ios_base::cur) {
        base = gptr() - eback();
    } else if (dir == std::ios_base::end) {
        base = size;
    } else if (dir != std::ios_base::beg) {
        return fail;
    }
    // Both within [0, size]: no sum can overflow once the offset is checked against them.
    if (off < -base || off > size - base) {
        return fail;
    }
    const off_type target = base + off;
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

StringBodyStream::Buffer::pos_type StringBodyStream::Buffer::seekpos(
    pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

StringBodyStream::StringBodyStream(std::string bytes)
    : std::istream(nullptr), buffer_(std::move(bytes)) {
    rdbuf(&buffer_);
}

}  // namespace foundation::httpclient_core
