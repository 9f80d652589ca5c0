#include "httpc/FdSink.hpp"

#include <unistd.h>

#include <cerrno>

namespace httpc {

bool writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

FdSink::~FdSink() {
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
}

bool FdSink::write(std::string_view bytes) noexcept {
    if (error_ != 0) {
        return false;
    }
    if (!writeAll(fd_, bytes)) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    written_ += bytes.size();
    return true;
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
