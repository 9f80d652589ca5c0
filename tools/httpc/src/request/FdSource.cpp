#include "httpc/request/FdSource.hpp"

#include <fl/filesystem/Waiting.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace httpc {

namespace {

bool isPlainFile(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

FdSource::Buffer::Buffer(int fd, std::string name, fl::filesystem::Waiting waiting)
    : fd_(fd),
      name_(std::move(name)),
      waiting_(waiting),
      seekable_(isPlainFile(fd)),
      start_(seekable_ ? ::lseek(fd, 0, SEEK_CUR) : 0),
      buffer_(1 << 16) {
    seekable_ = seekable_ && start_ >= 0;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

FdSource::Buffer::int_type FdSource::Buffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    // A failure throws, which the stream turns into badbit: the body ends as a read error, not
    // short.
    const std::size_t n =
        fl::filesystem::readSome(fd_, buffer_.data(), buffer_.size(), waiting_, name_);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return n == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

FdSource::Buffer::pos_type FdSource::Buffer::seekIn(off_type offset,
                                                    std::ios_base::seekdir direction) {
    const pos_type refused(off_type(-1));
    if (!seekable_) {
        return refused;
    }
    // The descriptor stands behind what the buffer still holds.
    const off_type buffered = egptr() - gptr();
    if (direction == std::ios_base::cur) {
        offset -= buffered;
    }
    const int whence = direction == std::ios_base::beg   ? SEEK_SET
                       : direction == std::ios_base::cur ? SEEK_CUR
                                                         : SEEK_END;
    if (direction == std::ios_base::cur && offset == -buffered) {
        // A query of the position: keep the buffer.
        const off_t position = ::lseek(fd_, 0, SEEK_CUR);
        return position < 0 ? refused : pos_type(position - buffered - start_);
    }
    // Positions count from where the body began, which need not be the file's start.
    const off_t position =
        ::lseek(fd_, direction == std::ios_base::beg ? start_ + offset : offset, whence);
    if (position < start_) {
        return refused;
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return pos_type(position - start_);
}

FdSource::FdSource(int fd, fl::filesystem::Waiting waiting)
    : std::istream(nullptr), buffer_(fd, "standard input", waiting) {
    rdbuf(&buffer_);
}

FdSource::FdSource(fl::filesystem::UniqueFd file, std::string name, fl::filesystem::Waiting waiting)
    : std::istream(nullptr),
      owned_(std::move(file)),
      buffer_(owned_.get(), std::move(name), waiting) {
    rdbuf(&buffer_);
}

std::optional<std::uint64_t> FdSource::remainingSize() const {
    if (!buffer_.seekable()) {
        return std::nullopt;
    }
    struct stat status {};
    const off_t position = ::lseek(buffer_.fd(), 0, SEEK_CUR);
    if (::fstat(buffer_.fd(), &status) != 0 || position < 0 || status.st_size < position) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size - position);
}

}  // namespace httpc
