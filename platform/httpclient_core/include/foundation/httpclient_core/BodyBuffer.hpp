#pragma once

#include <cstddef>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string_view>

namespace foundation::httpclient_core {

/// A stream buffer over one contiguous block of memory that grows in large steps (realloc). Writes
/// append whole chunks (libcurl hands over up to 16 KiB at a time), so a download costs one copy
/// per chunk and a reallocation only every few doublings. Reads start at the beginning and see
/// everything written so far.
/// Distinct objects: safe. Shared objects: unsafe.
class BodyBuffer : public std::streambuf {
public:
    BodyBuffer() = default;
    ~BodyBuffer() override;
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;

    /// Everything written so far.
    std::string_view view() const noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    /// Makes room for at least that many bytes in total.
    /// @throws std::bad_alloc
    void reserve(std::size_t capacity);
    void clear() noexcept;
    /// The size the body is announced to reach (its Content-Length; 0 when unknown): the first
    /// allocation makes room for that much, up to a bound, instead of a default step. No effect
    /// once memory is allocated.
    void expect(std::size_t bytes) noexcept { expected_ = bytes; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type ch) override;
    int_type underflow() override;
    std::streamsize showmanyc() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    void grow(std::size_t needed);
    void syncGetArea() noexcept;

    struct Free {
        void operator()(char* block) const noexcept;
    };
    // Allocated with malloc so that growth can realloc: a large block then moves by remapping
    // its pages instead of copying them and touching fresh ones.
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t expected_ = 0;
};

/// The default response body: an iostream over a BodyBuffer, its own or one that outlives it.
class MemoryBodyStream : public std::iostream {
public:
    MemoryBodyStream() : std::iostream(nullptr) { rdbuf(&own_); }
    /// A stream over bytes kept elsewhere; the buffer must outlive the stream.
    explicit MemoryBodyStream(BodyBuffer& buffer) : std::iostream(&buffer), buffer_(&buffer) {}
    BodyBuffer& buffer() noexcept { return *buffer_; }
    const BodyBuffer& buffer() const noexcept { return *buffer_; }

private:
    BodyBuffer own_;
    BodyBuffer* buffer_ = &own_;
};

}  // namespace foundation::httpclient_core
