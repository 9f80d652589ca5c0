#include "httpc/request/FormBody.hpp"

#include "httpc/output/ExitCodes.hpp"
#include "httpc/request/InputFile.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace httpc {

namespace {

[[noreturn]] void failRead(const std::string& file, const std::string& why = {}) {
    throw TransferError(exitcode::READ_ERROR,
                        "Failed to open/read local data from file/application: " + file +
                            (why.empty() ? std::string() : ": " + why));
}

// libcurl's guess from the file name's ending; empty when it has none.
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
    return {};
}

bool isType(const std::string& type, std::string_view wanted) {
    if (type.size() < wanted.size() ||
        !std::equal(wanted.begin(), wanted.end(), type.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        })) {
        return false;
    }
    return type.size() == wanted.size() || type[wanted.size()] == ';' ||
           type[wanted.size()] == ' ' || type[wanted.size()] == '\t';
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
        if (path == "-") {
            text = fl::filesystem::readWhole(STDIN_FILENO, path, MAX_DATA_FILE_SIZE, waiting);
            return;
        }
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

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool startsWithNoCase(const std::string& text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// One word of -F's argument, as curl reads it: in double quotes (where \\ and \" stand for
// themselves) or up to the next ";" or the end character; an unquoted one loses its trailing
// spaces where asked. `at` ends on the character that ended the word.
std::string paramWord(const std::string& text, std::size_t& at, char end,
                      std::vector<std::string>& warnings, bool trimmed = true) {
    const std::size_t begin = at;
    if (at < text.size() && text[at] == '"') {
        std::string word;
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() &&
                (text[i + 1] == '\\' || text[i + 1] == '"')) {
                word += text[++i];
                continue;
            }
            if (text[i] == '"') {
                bool trailing = false;
                for (++i; i < text.size() && text[i] != ';' && text[i] != end; ++i) {
                    trailing = trailing || !isSpace(text[i]);
                }
                if (trailing) {
                    warnings.emplace_back("Trailing data after quoted form parameter");
                }
                at = i;
                return word;
            }
            word += text[i];
        }
        // No closing quote: read as if unquoted.
    }
    at = begin;
    while (at < text.size() && text[at] != ';' && text[at] != end) {
        ++at;
    }
    std::size_t last = at;
    while (trimmed && last > begin && isSpace(text[last - 1])) {
        --last;
    }
    return text.substr(begin, last - begin);
}

void skipSpaces(const std::string& text, std::size_t& at) {
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
}

// One part's content and its ";type=", ";filename=", ";headers=" attributes, up to the end
// character (',' between the files of a list). A type runs on over the ";" that follow it
// until another known attribute ("type=text/html;charset=x" is one type). Returns the
// character that ended it (0 at the end of the text).
char paramPart(const std::string& text, std::size_t& at, char end, FormPart& part,
               bool fileNameAllowed, std::vector<std::string>& warnings) {
    skipSpaces(text, at);
    part.value = paramWord(text, at, end, warnings);
    std::optional<std::size_t> typeStart;
    std::size_t typeEnd = 0;
    const auto closeType = [&] {
        if (typeStart) {
            part.type = text.substr(*typeStart, typeEnd - *typeStart);
            typeStart.reset();
        }
    };
    // Up to the next ";" or end, remembering the last non-space as the type's end.
    const auto extendType = [&] {
        typeEnd = at;
        for (; at < text.size() && text[at] != ';' && text[at] != end; ++at) {
            if (!isSpace(text[at])) {
                typeEnd = at + 1;
            }
        }
    };
    std::optional<std::string> fileName;
    while (at < text.size() && text[at] == ';') {
        ++at;
        skipSpaces(text, at);
        if (!typeStart && startsWithNoCase(text, at, "type=")) {
            at += 5;
            skipSpaces(text, at);
            // "major/minor", as curl checks it.
            const std::size_t slash = text.find_first_of("/ ", at);
            const std::size_t minorEnd = slash == std::string::npos || text[slash] != '/'
                                             ? std::string::npos
                                             : text.find_first_of(";, \n", slash + 1);
            if (slash == std::string::npos || text[slash] != '/' || slash == at ||
                std::min(minorEnd, text.size()) == slash + 1) {
                throw std::invalid_argument("Illegally formatted content-type field!");
            }
            typeStart = at;
            at = std::min(minorEnd, text.size());
            extendType();
        } else if (startsWithNoCase(text, at, "filename=")) {
            closeType();
            at += 9;
            skipSpaces(text, at);
            fileName = paramWord(text, at, end, warnings);
        } else if (startsWithNoCase(text, at, "headers=")) {
            closeType();
            at += 8;
            if (at < text.size() && (text[at] == '@' || text[at] == '<')) {
                throw std::invalid_argument("headers read from a file are not supported");
            }
            skipSpaces(text, at);
            part.headers.push_back(paramWord(text, at, end, warnings));
        } else if (typeStart) {
            extendType();
        } else {
            const std::string unknown = paramWord(text, at, end, warnings, false);
            if (!unknown.empty()) {
                warnings.push_back("skip unknown form field: " + unknown);
            }
        }
    }
    closeType();
    if (fileName && !fileNameAllowed) {
        warnings.push_back("Field file name not allowed here: " + *fileName);
    } else {
        part.fileName = fileName;
    }
    return at < text.size() ? text[at] : '\0';
}

}  // namespace

FormPart parseFormPart(const std::string& text, std::vector<std::string>* warnings) {
    std::vector<std::string> ignored;
    std::vector<std::string>& warned = warnings != nullptr ? *warnings : ignored;
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw std::invalid_argument("expected 'name=content', got '" + text + "'");
    }
    FormPart part;
    part.name = text.substr(0, equals);
    std::size_t at = equals + 1;
    if (at < text.size() && text[at] == '@') {
        // A list of files, each with its own attributes, separated by ",".
        part.kind = FormPart::Kind::Upload;
        char separator = ',';
        while (separator == ',') {
            ++at;
            FormPart file;
            file.kind = FormPart::Kind::Upload;
            separator = paramPart(text, at, ',', file, true, warned);
            part.files.push_back(std::move(file));
        }
        if (part.files.size() == 1) {
            FormPart only = std::move(part.files.front());
            only.name = std::move(part.name);
            return only;
        }
        return part;
    }
    const bool fromFile = at < text.size() && text[at] == '<';
    if (fromFile) {
        part.kind = FormPart::Kind::ValueFromFile;
        ++at;
    }
    paramPart(text, at, '\0', part, !fromFile, warned);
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

namespace {

// The head of a part as libcurl writes it: the disposition the container asks for (form-data
// always; "attachment" only for a part with a name or file name), the type given or guessed
// (a guessed text/plain only with a file name), then the part's own lines.
std::string partHead(const FormPart& part, const std::optional<std::string>& fileName,
                     bool formData, bool backslashes) {
    std::string head;
    const bool named = !part.name.empty();
    if (formData || named || fileName) {
        head += std::string("Content-Disposition: ") + (formData ? "form-data" : "attachment");
        if (named) {
            head += "; name=" + quoted(part.name, backslashes);
        }
        if (fileName) {
            head += "; filename=" + quoted(*fileName, backslashes);
        }
        head += "\r\n";
    }
    std::string type = part.type;
    if (type.empty()) {
        type = typeForFileName(fileName.value_or(std::string()));
        const bool plainFile =
            part.value != "-" && part.kind != FormPart::Kind::Value && part.files.empty();
        if (type.empty() && plainFile) {
            type = typeForFileName(part.value);
            if (type.empty() && fileName) {
                type = "application/octet-stream";
            }
        }
        if (!fileName && isType(type, "text/plain")) {
            type.clear();
        }
    }
    if (!type.empty()) {
        head += "Content-Type: " + type + "\r\n";
    }
    for (const std::string& line : part.headers) {
        head += line + "\r\n";
    }
    return head;
}

}  // namespace

void FormBody::addParts(const std::vector<FormPart>& parts, const std::string& boundary,
                        bool formData, const fl::filesystem::Waiting& waiting,
                        bool backslashEscapes) {
    for (const auto& part : parts) {
        std::optional<std::string> fileName = part.fileName;
        if (!fileName && part.kind == FormPart::Kind::Upload && part.files.empty()) {
            fileName = std::filesystem::path(part.value).filename().string();
        }
        std::string head = "--" + boundary;
        head += "\r\n";
        head += partHead(part, fileName, formData, backslashEscapes);
        if (!part.files.empty()) {
            const std::string inner = randomBoundary();
            head += "Content-Type: multipart/mixed; boundary=";
            head += inner;
            head += "\r\n\r\n";
            buffer_.add({std::move(head), nullptr, {}, 0});
            addParts(part.files, inner, false, waiting, backslashEscapes);
            buffer_.add({"--" + inner + "--\r\n\r\n", nullptr, {}, 0});
            continue;
        }
        Segment content;
        if (part.kind == FormPart::Kind::Value) {
            content.text = part.value;
        } else {
            content.path = part.value;
            fillFromFile(part.value, waiting, content.text, content.file, content.size);
        }
        head += "\r\n";
        buffer_.add({std::move(head), nullptr, {}, 0});
        buffer_.add(std::move(content));
        buffer_.add({"\r\n", nullptr, {}, 0});
    }
}

FormBody::FormBody(const std::vector<FormPart>& parts, const fl::filesystem::Waiting& waiting,
                   bool backslashEscapes, std::string type)
    : std::istream(nullptr), type_(std::move(type)), boundary_(randomBoundary()) {
    addParts(parts, boundary_, isType(type_, "multipart/form-data"), waiting, backslashEscapes);
    buffer_.add({"--" + boundary_ + "--\r\n", nullptr, {}, 0});
    rdbuf(&buffer_);
}

std::string FormBody::contentType() const {
    return type_ + "; boundary=" + boundary_;
}

}  // namespace httpc
