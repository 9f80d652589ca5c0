#include <foundation/httpclient_core/BodyBuffer.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <stdexcept>

namespace foundation::httpclient_core {

HttpResponse::HttpResponse() : body_(std::make_unique<MemoryBodyStream>()) {}

HttpResponse::HttpResponse(std::unique_ptr<std::iostream> body) : body_(std::move(body)) {
    if (!body_) {
        throw std::invalid_argument("HttpResponse needs a body stream");
    }
}

std::string HttpResponse::getBodyAsString() const {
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
