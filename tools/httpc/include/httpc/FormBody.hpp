#pragma once

#include "httpc/Options.hpp"
#include "httpc/SeekableInputBuffer.hpp"

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace httpc {

/// Reads -F's argument as curl does. @throws std::invalid_argument without "=".
FormPart parseFormPart(const std::string& text);

/// A multipart/form-data body whose files are read while it is sent, never held in memory;
/// its size is known in advance and it can be read again from the start (a redirect, an
/// authentication round).
/// Distinct objects: safe. Shared objects: unsafe.
class FormBody : public std::istream {
public:
    /// @throws TransferError (exit code 26) when a file cannot be read.
    explicit FormBody(const std::vector<FormPart>& parts);

    /// "multipart/form-data; boundary=...".
    std::string contentType() const;
    std::uint64_t size() const noexcept { return buffer_.size(); }

private:
    struct Segment {
        std::string text;
        /// A file's content instead of the text.
        std::string path;
        std::uint64_t size = 0;
    };

    class Buffer : public SeekableInputBuffer {
    public:
        void add(Segment segment);
        std::uint64_t size() const noexcept { return total_; }

    protected:
        int_type underflow() override;
        pos_type seekIn(off_type offset, std::ios_base::seekdir direction) override;

    private:
        bool moveTo(std::uint64_t position);

        std::vector<Segment> segments_;
        std::uint64_t total_ = 0;
        std::size_t current_ = 0;
        /// Where the current segment's next read starts.
        std::uint64_t offset_ = 0;
        std::ifstream file_;
        std::vector<char> chunk_ = std::vector<char>(1 << 16);
    };

    std::string boundary_;
    Buffer buffer_;
};

}  // namespace httpc
