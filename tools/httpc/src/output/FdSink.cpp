#include "httpc/output/FdSink.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileWrite.hpp>

#include <unistd.h>

#include <cerrno>

namespace httpc {

namespace {

// The errno of a failed write (or open) for the sink's error(): what strerror describes.
int errnoOf(const fl::filesystem::FileError& failure) noexcept {
    return failure.code().category() == std::generic_category() && failure.code().value() != 0
               ? failure.code().value()
               : EIO;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) noexcept {
    try {
        fl::filesystem::writeAll(fd, bytes, fl::filesystem::Waiting::asCurl(), "output");
        return true;
    } catch (const fl::filesystem::FileError& failure) {
        errno = errnoOf(failure);
    } catch (...) {
        errno = ENOMEM;
    }
    return false;
}

FdSink::~FdSink() {
    static_cast<void>(close());
}

bool FdSink::open() noexcept {
    if (error_ != 0) {
        return false;
    }
    if (fd_ >= 0 || opened_ || path_.empty()) {
        return fd_ >= 0;
    }
    fl::filesystem::InPlaceOpen how;
    how.append = append_;
    how.exclusive = keepExisting_;
    // As curl: the name itself, then name.1 to name.99 while each exists (or is a folder).
    for (int next = 0; fd_ < 0 && next < 100; ++next) {
        const std::string name = next == 0 ? path_ : path_ + "." + std::to_string(next);
        try {
            fd_ = fl::filesystem::openNamedFileInPlace(name, how, waiting_).fd.release();
            path_ = name;
            error_ = 0;
        } catch (const fl::filesystem::FileError& failure) {
            error_ = errnoOf(failure);
        } catch (...) {
            error_ = ENOMEM;
        }
        if (!keepExisting_ || (error_ != EEXIST && error_ != EISDIR)) {
            break;
        }
    }
    if (fd_ < 0) {
        openFailed_ = true;
        return false;
    }
    opened_ = true;
    return true;
}

bool FdSink::write(std::string_view bytes) noexcept {
    if (bytes.empty()) {
        return error_ == 0;
    }
    if (!open()) {
        return false;
    }
    try {
        fl::filesystem::writeAll(fd_, bytes, waiting_, path_);
    } catch (const fl::filesystem::FileError& failure) {
        error_ = errnoOf(failure);
        return false;
    } catch (...) {
        error_ = ENOMEM;
        return false;
    }
    written_ += bytes.size();
    return true;
}

bool FdSink::close() noexcept {
    if (!owned_ || fd_ < 0) {
        return error_ == 0;
    }
    // The descriptor is gone after close() whatever it returns, EINTR included.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0 && errno != EINTR && error_ == 0) {
        error_ = errno;
    }
    return error_ == 0;
}

FdSinkStream::FdSinkStream(std::shared_ptr<FdSink> sink)
    : std::iostream(nullptr), buffer_(std::move(sink)) {
    rdbuf(&buffer_);
}

std::streamsize FdSinkStream::Buffer::xsputn(const char* s, std::streamsize n) {
    return sink_->write(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
}

FdSinkStream::Buffer::int_type FdSinkStream::Buffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return sink_->write(std::string_view(&c, 1)) ? ch : traits_type::eof();
}

}  // namespace httpc
