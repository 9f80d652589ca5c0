#pragma once

#include <foundation/httpclient_core/HttpHeaders.hpp>

namespace foundation::httpclient_core {

/// What requests and responses have in common: their header fields.
class HttpMessage {
public:
    const HttpHeaders& getHeaders() const noexcept { return headers_; }
    HttpHeaders& getHeaders() noexcept { return headers_; }
    void setHeaders(HttpHeaders headers) { headers_ = std::move(headers); }

    /// Adds one raw header line ("Name: value", without its line end). Empty lines, lines
    /// without a colon and lines whose name is not a token are ignored; never throws for them.
    void addHeader(std::string_view rawLine) { headers_.addRawLine(rawLine); }
    /// @throws std::invalid_argument for a name or value that could break the message head.
    void addHeader(std::string name, std::string value) {
        headers_.addHeader(std::move(name), std::move(value));
    }

protected:
    HttpMessage() = default;
    explicit HttpMessage(HttpHeaders headers) : headers_(std::move(headers)) {}
    ~HttpMessage() = default;
    HttpMessage(HttpMessage&&) noexcept = default;
    HttpMessage& operator=(HttpMessage&&) noexcept = default;

private:
    HttpHeaders headers_;
};

}  // namespace foundation::httpclient_core
