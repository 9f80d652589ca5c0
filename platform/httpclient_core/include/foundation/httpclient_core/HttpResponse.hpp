#pragma once

#include <foundation/httpclient_core/HttpMessage.hpp>
#include <foundation/httpclient_core/HttpResponseCode.hpp>
#include <foundation/httpclient_core/TransactionReport.hpp>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace foundation::httpclient_core {

/// The outcome of a request: status code, reason phrase, headers of the last response head,
/// the body and, for a completed transfer, the transaction report.
///
/// The body goes to an in-memory stream unless the consumer supplies its own stream (a file,
/// for a download larger than memory).
///
/// Move-only, because it owns its body stream.
/// Distinct objects: safe. Shared objects: unsafe.
class HttpResponse : public HttpMessage {
public:
    /// A response whose body is kept in memory.
    HttpResponse();
    /// A response whose body is written to the given stream (for example a std::fstream).
    /// @throws std::invalid_argument for a null stream.
    explicit HttpResponse(std::unique_ptr<std::iostream> body);

    HttpResponse(HttpResponse&&) noexcept = default;
    HttpResponse& operator=(HttpResponse&&) noexcept = default;

    HttpResponseCode getResponseCode() const noexcept { return code_; }
    int getStatusCode() const noexcept { return static_cast<int>(code_); }
    const std::string& getReasonPhrase() const noexcept { return reason_; }
    void setResponseCode(HttpResponseCode code) noexcept { code_ = code; }
    void setResponseCodeAndReason(HttpResponseCode code, std::string reason) {
        code_ = code;
        reason_ = std::move(reason);
    }

    bool hasTransactionReport() const noexcept { return report_.has_value(); }
    /// Only valid when hasTransactionReport().
    const TransactionReport& getTransactionReport() const { return *report_; }
    void setTransactionReport(TransactionReport report) { report_ = std::move(report); }

    /// The body stream; received bytes are written to its output side.
    std::iostream& getResponseBody() noexcept;
    /// The whole body as text. For the in-memory body a copy of its bytes; for a supplied stream
    /// it is read from the start (through its buffer, so its state flags stay as they are) and
    /// its read and write positions are put back; a stream that cannot seek is read from where
    /// it stands.
    std::string getBodyAsString() const;

    /// Appends received body bytes: through the body stream where one was supplied or has
    /// been handed out, else straight to the in-memory body. False when the bytes were not
    /// taken; the stream's state flags then say why.
    bool writeBody(const char* data, std::size_t size);
    /// The size the response head announces (0 when unknown), so that an in-memory body
    /// allocates once for it rather than in steps.
    void expectBodySize(std::size_t size) noexcept;
    /// Flushes the body stream where one was supplied or has been handed out.
    void flushBody();

    /// Whether startOver() can empty the response: always for the in-memory body, and for a
    /// supplied stream as long as writeBody() has written nothing into it.
    bool canStartOver() const noexcept { return memory_ != nullptr || suppliedBytes_ == 0; }
    /// Forgets what an attempt of the request left, for the next one to fill: status, reason,
    /// headers, transaction report, and the in-memory body (a stream handed out stays valid and
    /// reads the new body from its start). False, and nothing changes, when !canStartOver().
    bool startOver() noexcept;

private:
    // The in-memory body. Its stream is made only when getResponseBody() asks for it: setting
    // up an iostream (its locale and facets) costs more than receiving a small body.
    struct MemoryBody;
    struct MemoryBodyDeleter {
        void operator()(MemoryBody* body) const noexcept;
    };

    HttpResponseCode code_ = HttpResponseCode::None;
    std::string reason_;
    std::optional<TransactionReport> report_;
    std::unique_ptr<MemoryBody, MemoryBodyDeleter> memory_;  // null for a supplied stream
    std::unique_ptr<std::iostream> body_;                    // the supplied stream
    std::uint64_t suppliedBytes_ = 0;  // written into the supplied stream by writeBody()
};

}  // namespace foundation::httpclient_core
