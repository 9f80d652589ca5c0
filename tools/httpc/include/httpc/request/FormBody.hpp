#pragma once

#include "httpc/cli/Options.hpp"
#include "httpc/request/SeekableInputBuffer.hpp"

#include <fl/filesystem/UniqueFd.hpp>
#include <fl/filesystem/Waiting.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace httpc {

/// Reads -F's argument as curl does: quoted words, ";type=", ";filename=", ";headers=",
/// "@a,b" lists. What curl warns about and skips goes to `warnings`.
/// @throws std::invalid_argument without "=", with a type that is not "major/minor" or with
///         headers from a file ("headers=@file").
FormPart parseFormPart(const std::string& text, std::vector<std::string>* warnings = nullptr);

/// A multipart/form-data body whose plain files are read while it is sent, never held in
/// memory (each is opened once, here, and read by position); its size is known in advance and
/// it can be read again from the start (a redirect, an authentication round). A file that is no
/// plain file (a FIFO, a device) is read whole here, at most MAX_DATA_FILE_SIZE bytes.
/// Distinct objects: safe. Shared objects: unsafe.
class FormBody : public std::istream {
public:
    /// @param waiting how a FIFO waits for its writer (httpc's: until a signal).
    /// @param backslashEscapes quotes and backslashes in names and file names get a backslash
    ///        before them (--form-escape) rather than a quote becoming %22.
    /// @param type the body's type, without its boundary.
    /// @throws TransferError (exit code 26) when a file cannot be read or is too large.
    explicit FormBody(const std::vector<FormPart>& parts,
                      const fl::filesystem::Waiting& waiting = fl::filesystem::Waiting::asCurl(),
                      bool backslashEscapes = false, std::string type = "multipart/form-data");

    /// The type given (multipart/form-data unless -H said otherwise) with "; boundary=...";
    /// a part is form-data only in a multipart/form-data body, as libcurl writes it.
    std::string contentType() const;
    std::uint64_t size() const noexcept { return buffer_.size(); }

private:
    struct Segment {
        std::string text;
        /// A plain file's content instead of the text, read by position.
        std::shared_ptr<const fl::filesystem::UniqueFd> file;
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
        std::vector<char> chunk_ = std::vector<char>(1 << 16);
    };

    void addParts(const std::vector<FormPart>& parts, const std::string& boundary, bool formData,
                  const fl::filesystem::Waiting& waiting, bool backslashEscapes);

    std::string type_;
    std::string boundary_;
    Buffer buffer_;
};

}  // namespace httpc
