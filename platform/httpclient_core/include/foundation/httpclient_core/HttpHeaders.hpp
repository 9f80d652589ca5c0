#pragma once

#include <foundation/httpclient_core/NameValueCollection.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace foundation::httpclient_core {

/// The header fields of a request or a response, in the order they were added.
///
/// In a request, a field with an empty value (or only blanks) is sent as an empty header,
/// "Name:" with nothing after the colon. To keep a header that the client or libcurl writes on
/// its own out of a request, use HttpRequest::removeDefaultHeader().
/// Distinct objects: safe. Shared objects: safe for const access.
class HttpHeaders : public NameValueCollection {
public:
    static constexpr std::string_view CONTENT_LENGTH = "Content-Length";
    static constexpr std::string_view CONTENT_TYPE = "Content-Type";
    static constexpr std::string_view TRANSFER_ENCODING = "Transfer-Encoding";

    using NameValueCollection::NameValueCollection;

    bool hasHeader(std::string_view name) const noexcept { return has(name); }
    std::optional<std::string> getHeader(std::string_view name) const { return get(name); }
    /// The first value of that header, or fallback when there is none (a header that is there
    /// with an empty value gives the empty value).
    std::string getHeaderOr(std::string_view name, std::string fallback) const {
        std::optional<std::string> value = get(name);
        return value ? std::move(*value) : std::move(fallback);
    }
    /// @throws std::invalid_argument for a name or value that could break the message head.
    void addHeader(std::string name, std::string value) { add(std::move(name), std::move(value)); }
    /// @throws std::invalid_argument for a name or value that could break the message head.
    void setHeader(std::string name, std::string value) { set(std::move(name), std::move(value)); }

    /// Adds one raw header line as a server sends it ("Name: value", without its line end);
    /// blanks around the value are trimmed. A line that starts with a blank continues the value
    /// of the previous header (obsolete line folding). A line that is empty, has no colon, or
    /// whose name is not a token is ignored: this never throws for malformed input.
    /// @return true when the line was taken.
    bool addRawLine(std::string_view line);
};

}  // namespace foundation::httpclient_core
