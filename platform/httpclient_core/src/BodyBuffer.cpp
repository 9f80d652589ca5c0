#include <foundation/httpclient_core/BodyBuffer.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace foundation::httpclient_core {

namespace {

// The first step without an announced size: one chunk as libcurl hands it over. Small, because
// most bodies are, and a large block allocated per response and freed on another thread is
// what the allocator handles worst; a big download doubles a few more times on its way up.
constexpr std::size_t INITIAL_CAPACITY = std::size_t{16} * 1024;
// An announced size is believed up to here: a server's word must not reserve unbounded memory.
constexpr std::size_t MAX_EXPECTED = std::size_t{16} * 1024 * 1024;

}  // namespace

void BodyBuffer::Free::operator()(char* block) const noexcept {
    std::free(block);
}

BodyBuffer::~BodyBuffer() = default;

void BodyBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    // Uninitialised on purpose: zeroing would cost a pass over memory about to be overwritten.
    char* bigger = static_cast<char*>(std::realloc(data_.get(), capacity));
    if (bigger == nullptr) {
        throw std::bad_alloc();
    }
    const auto readOffset = gptr() != nullptr ? static_cast<std::size_t>(gptr() - eback()) : 0;
    static_cast<void>(data_.release());
    data_.reset(bigger);
    capacity_ = capacity;
    setg(data_.get(), data_.get() + readOffset, data_.get() + size_);
}

void BodyBuffer::clear() noexcept {
    size_ = 0;
    setg(data_.get(), data_.get(), data_.get());
}

void BodyBuffer::grow(std::size_t needed) {
    if (needed <= capacity_) {
        return;
    }
    std::size_t capacity = capacity_;
    if (capacity == 0) {
        capacity = expected_ == 0 ? INITIAL_CAPACITY : std::min(expected_, MAX_EXPECTED);
    }
    while (capacity < needed) {
        if (capacity > std::numeric_limits<std::size_t>::max() / 2) {
            capacity = needed;
            break;
        }
        capacity *= 2;
    }
    reserve(capacity);
}

void BodyBuffer::syncGetArea() noexcept {
    const auto readOffset = gptr() != nullptr ? static_cast<std::size_t>(gptr() - eback()) : 0;
    setg(data_.get(), data_.get() + readOffset, data_.get() + size_);
}

std::streamsize BodyBuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(n);
    if (count > std::numeric_limits<std::size_t>::max() - size_) {
        return 0;
    }
    try {
        grow(size_ + count);
    } catch (const std::bad_alloc&) {
        // A short write tells the stream to set badbit; the transfer then fails cleanly.
        return 0;
    }
    std::memcpy(data_.get() + size_, s, count);
    size_ += count;
    syncGetArea();
    return n;
}

BodyBuffer::int_type BodyBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

BodyBuffer::int_type BodyBuffer::underflow() {
    syncGetArea();
    if (gptr() != nullptr && gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
}

std::streamsize BodyBuffer::showmanyc() {
    syncGetArea();
    return egptr() - gptr();
}

BodyBuffer::pos_type BodyBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                         std::ios_base::openmode which) {
    const bool in = (which & std::ios_base::in) != 0;
    const bool out = (which & std::ios_base::out) != 0;
    const auto fail = pos_type(off_type(-1));
    if (!in && !out) {
        return fail;
    }
    // The read and write positions are separate; a relative move of both has no single base.
    if (in && out && dir == std::ios_base::cur) {
        return fail;
    }
    const auto size = static_cast<off_type>(size_);
    const auto readPos = gptr() != nullptr ? static_cast<off_type>(gptr() - eback()) : 0;
    off_type base = 0;
    if (dir == std::ios_base::cur) {
        base = in ? readPos : size;
    } else if (dir == std::ios_base::end) {
        base = size;
    } else if (dir != std::ios_base::beg) {
        return fail;
    }
    if ((off > 0 && base > std::numeric_limits<off_type>::max() - off) ||
        (off < 0 && base < -off)) {
        return fail;
    }
    const off_type target = base + off;
    if (target < 0 || target > size) {
        return fail;
    }
    // Writes only ever append: the put position is the end, and that is the only place it
    // can be moved to.
    if (out && target != size) {
        return fail;
    }
    if (in) {
        setg(data_.get(), data_.get() + target, data_.get() + size_);
    }
    return pos_type(target);
}

BodyBuffer::pos_type BodyBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace foundation::httpclient_core
