#include "httpc/request/FormBody.hpp"

#include "httpc/output/ExitCodes.hpp"
#include "httpc/request/InputFile.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

namespace httpc {

namespace {

[[noreturn]] void failRead(const std::string& file, const std::string& why = {}) {
    throw TransferError(exitcode::readError,
                        "Failed to open/read local data from file/application: " + file +
                            (why.empty() ? std::string() : ": " + why));
}

// curl's guess from the file name's ending.
std::string typeForFileName(const std::string& name) {
    static const std::array<std::pair<const char*, const char*>, 10> types{{
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".pdf", "application/pdf"},
        {".xml", "application/xml"},
    }};
    for (const auto& [ending, type] : types) {
        const std::string suffix(ending);
        if (name.size() >= suffix.size()) {
            const auto tail = name.substr(name.size() - suffix.size());
            if (std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == b;
                })) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

// A name in the part's header: quotes and line ends cannot end it early. With backslashes
// (--form-escape) a quote and a backslash get one before them, as curl escapes them; a line end
// still becomes %0D or %0A, since no quoted string may hold one.
std::string quoted(const std::string& text, bool backslashes) {
    std::string out;
    for (const char c : text) {
        if (backslashes && (c == '"' || c == '\\')) {
            out += '\\';
            out += c;
            continue;
        }
        out += c == '"'    ? std::string("%22")
               : c == '\r' ? std::string("%0D")
               : c == '\n' ? std::string("%0A")
                           : std::string(1, c);
    }
    return "\"" + out + "\"";
}

std::string randomBoundary() {
    std::random_device device;
    std::mt19937_64 generator(device());
    static constexpr char hex[] = "0123456789abcdef";
    std::string boundary(24, '-');
    for (int i = 0; i < 16; ++i) {
        boundary += hex[generator() & 15];
    }
    return boundary;
}

// A part's file: a plain one to be read as the body is sent, anything else read now.
void fillFromFile(const std::string& path, const fl::filesystem::Waiting& waiting,
                  std::string& text, std::shared_ptr<const fl::filesystem::UniqueFd>& file,
                  std::uint64_t& size) {
    try {
        fl::filesystem::OpenedFile opened = fl::filesystem::openNamedFileForReading(path, waiting);
        if (opened.kind == fl::filesystem::FileKind::Regular) {
            size = opened.size;
            file = std::make_shared<const fl::filesystem::UniqueFd>(std::move(opened.fd));
            return;
        }
        text = fl::filesystem::readWhole(opened.fd.get(), path, MAX_DATA_FILE_SIZE, waiting);
    } catch (const fl::filesystem::FileError& failure) {
        failRead(path,
                 failure.code() == std::errc::file_too_large ? failure.reason() : std::string());
    }
}

}  // namespace

FormPart parseFormPart(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw std::invalid_argument("expected 'name=content', got '" + text + "'");
    }
    FormPart part;
    part.name = text.substr(0, equals);
    std::string rest = text.substr(equals + 1);
    if (!rest.empty() && (rest.front() == '@' || rest.front() == '<')) {
        part.kind = rest.front() == '@' ? FormPart::Kind::Upload : FormPart::Kind::ValueFromFile;
        rest.erase(0, 1);
    }
    // The content ends at the first ";" that starts a known attribute.
    std::size_t end = std::string::npos;
    for (std::size_t at = rest.find(';'); at != std::string::npos; at = rest.find(';', at + 1)) {
        const auto attribute = rest.substr(at + 1);
        if (attribute.rfind("type=", 0) == 0 || attribute.rfind("filename=", 0) == 0 ||
            attribute.rfind("headers=", 0) == 0) {
            end = at;
            break;
        }
    }
    part.value = rest.substr(0, end);
    while (end != std::string::npos) {
        const auto next = rest.find(';', end + 1);
        const auto attribute =
            rest.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
        if (attribute.rfind("type=", 0) == 0) {
            part.type = attribute.substr(5);
        } else if (attribute.rfind("filename=", 0) == 0) {
            part.fileName = attribute.substr(9);
        }
        end = next;
    }
    return part;
}

void FormBody::Buffer::add(Segment segment) {
    if (!segment.file) {
        segment.size = segment.text.size();
    }
    total_ += segment.size;
    segments_.push_back(std::move(segment));
}

bool FormBody::Buffer::moveTo(std::uint64_t position) {
    if (position > total_) {
        return false;
    }
    current_ = 0;
    while (current_ < segments_.size() && position >= segments_[current_].size) {
        position -= segments_[current_].size;
        ++current_;
    }
    offset_ = position;
    setg(nullptr, nullptr, nullptr);
    return true;
}

FormBody::Buffer::int_type FormBody::Buffer::underflow() {
    while (current_ < segments_.size()) {
        Segment& segment = segments_[current_];
        if (offset_ >= segment.size) {
            ++current_;
            offset_ = 0;
            continue;
        }
        const auto wanted = std::min<std::uint64_t>(chunk_.size(), segment.size - offset_);
        if (!segment.file) {
            std::copy_n(segment.text.data() + offset_, wanted, chunk_.data());
        } else {
            std::uint64_t got = 0;
            while (got < wanted) {
                const ssize_t n = ::pread(segment.file->get(), chunk_.data() + got, wanted - got,
                                          static_cast<off_t>(offset_ + got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    // The file changed under the upload: stop as a read error, not a short
                    // body.
                    throw std::runtime_error("Failed to read " + segment.path);
                }
                got += static_cast<std::uint64_t>(n);
            }
        }
        offset_ += wanted;
        setg(chunk_.data(), chunk_.data(), chunk_.data() + wanted);
        return traits_type::to_int_type(chunk_[0]);
    }
    return traits_type::eof();
}

FormBody::Buffer::pos_type FormBody::Buffer::seekIn(off_type offset,
                                                    std::ios_base::seekdir direction) {
    const pos_type refused(off_type(-1));
    // Where the reader stands: the segments before, the current one's offset, less the chunk
    // not yet taken.
    std::uint64_t here = 0;
    for (std::size_t i = 0; i < current_ && i < segments_.size(); ++i) {
        here += segments_[i].size;
    }
    here += offset_;
    here -= static_cast<std::uint64_t>(egptr() - gptr());
    const auto base = direction == std::ios_base::beg   ? off_type(0)
                      : direction == std::ios_base::cur ? static_cast<off_type>(here)
                                                        : static_cast<off_type>(total_);
    const off_type target = base + offset;
    if (target < 0 || !moveTo(static_cast<std::uint64_t>(target))) {
        return refused;
    }
    return pos_type(target);
}

FormBody::FormBody(const std::vector<FormPart>& parts, const fl::filesystem::Waiting& waiting,
                   bool backslashEscapes)
    : std::istream(nullptr), boundary_(randomBoundary()) {
    for (const auto& part : parts) {
        std::string head = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=" +
                           quoted(part.name, backslashEscapes);
        Segment content;
        if (part.kind == FormPart::Kind::Value) {
            content.text = part.value;
        } else {
            content.path = part.value;
            fillFromFile(part.value, waiting, content.text, content.file, content.size);
        }
        if (part.kind == FormPart::Kind::Upload) {
            const std::string name = part.fileName.empty()
                                         ? std::filesystem::path(part.value).filename().string()
                                         : part.fileName;
            head += "; filename=" + quoted(name, backslashEscapes);
            head += "\r\nContent-Type: " + (part.type.empty() ? typeForFileName(name) : part.type);
        } else if (!part.type.empty()) {
            head += "\r\nContent-Type: " + part.type;
        }
        buffer_.add({head + "\r\n\r\n", nullptr, {}, 0});
        buffer_.add(std::move(content));
        buffer_.add({"\r\n", nullptr, {}, 0});
    }
    buffer_.add({"--" + boundary_ + "--\r\n", nullptr, {}, 0});
    rdbuf(&buffer_);
}

std::string FormBody::contentType() const {
    return "multipart/form-data; boundary=" + boundary_;
}

}  // namespace httpc
