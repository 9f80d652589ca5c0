#include <foundation/httpclient_core/BodyBuffer.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <optional>
#include <stdexcept>

namespace foundation::httpclient_core {

struct HttpResponse::MemoryBody {
    BodyBuffer buffer;
    std::optional<MemoryBodyStream> stream;  // after buffer: destroyed before it

    MemoryBodyStream& getStream() noexcept {
        if (!stream) {
            stream.emplace(buffer);
        }
        return *stream;
    }
};

void HttpResponse::MemoryBodyDeleter::operator()(MemoryBody* body) const noexcept {
    delete body;
}

HttpResponse::HttpResponse() : memory_(new MemoryBody) {}

HttpResponse::HttpResponse(std::unique_ptr<std::iostream> body) : body_(std::move(body)) {
    if (!body_) {
        throw std::invalid_argument("HttpResponse needs a body stream");
    }
}

std::iostream& HttpResponse::getResponseBody() noexcept {
    if (memory_) {
        return memory_->getStream();
    }
    return *body_;
}

bool HttpResponse::writeBody(const char* data, std::size_t size) {
    if (memory_ && !memory_->stream) {
        if (static_cast<std::size_t>(
                memory_->buffer.sputn(data, static_cast<std::streamsize>(size))) == size) {
            return true;
        }
        // A short write leaves the stream bad, as writing through it would have.
        memory_->getStream().setstate(std::ios_base::badbit);
        return false;
    }
    std::iostream& body = getResponseBody();
    body.write(data, static_cast<std::streamsize>(size));
    if (body_) {
        suppliedBytes_ += size;
    }
    return !body.bad() && !body.fail();
}

bool HttpResponse::startOver() noexcept {
    if (!canStartOver()) {
        return false;
    }
    code_ = HttpResponseCode::None;
    reason_.clear();
    setHeaders(HttpHeaders());
    report_.reset();
    if (memory_) {
        memory_->buffer.clear();
        if (memory_->stream) {
            memory_->stream->clear();
            memory_->stream->seekg(0);
        }
    }
    return true;
}

void HttpResponse::expectBodySize(std::size_t size) noexcept {
    if (memory_) {
        memory_->buffer.expect(size);
    } else if (auto* memory = dynamic_cast<MemoryBodyStream*>(body_.get())) {
        memory->buffer().expect(size);
    }
}

void HttpResponse::flushBody() {
    if (memory_ && !memory_->stream) {
        return;  // nothing is buffered on the way to memory
    }
    getResponseBody().flush();
}

std::string HttpResponse::getBodyAsString() const {
    if (memory_) {
        return std::string(memory_->buffer.view());
    }
    if (!body_) {
        return {};
    }
    if (const auto* memory = dynamic_cast<const MemoryBodyStream*>(body_.get())) {
        return std::string(memory->buffer().view());
    }
    // Work on the stream buffer directly: the stream's state and exception mask stay as the
    // consumer set them.
    std::streambuf* buffer = body_->rdbuf();
    if (buffer == nullptr) {
        return {};
    }
    using pos_type = std::streambuf::pos_type;
    const pos_type failed(std::streambuf::off_type(-1));
    buffer->pubsync();
    const pos_type writePos = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::out);
    const pos_type readPos = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    // A stream that cannot seek is read from where it stands.
    buffer->pubseekpos(0, std::ios_base::in);
    std::string text;
    char chunk[16 * 1024];
    for (;;) {
        const auto n = buffer->sgetn(chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    // Read position first: a file buffer has one position for both, and the write position is
    // the one later writes depend on.
    if (readPos != failed) {
        buffer->pubseekpos(readPos, std::ios_base::in);
    }
    if (writePos != failed) {
        buffer->pubseekpos(writePos, std::ios_base::out);
    }
    return text;
}

}  // namespace foundation::httpclient_core
