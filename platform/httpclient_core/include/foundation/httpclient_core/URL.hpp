#pragma once

#include <iosfwd>
#include <string>

namespace foundation::httpclient_core {

/// A URL as the client sends it: the text is kept exactly as given.
/// Distinct objects: safe. Shared objects: safe for const access.
class URL {
public:
    URL() = default;
    explicit URL(std::string text) : text_(std::move(text)) {}

    /// The URL text, as handed to libcurl and to proxy selection.
    const std::string& toAsciiString() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }

    /// The URL text with the password of any user-info replaced by "***", for logs and messages.
    std::string toRedactedString() const;

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }
    friend bool operator!=(const URL& a, const URL& b) { return !(a == b); }

private:
    std::string text_;
};

/// Writes the redacted form: a password in the user-info never reaches a log.
std::ostream& operator<<(std::ostream& out, const URL& url);

}  // namespace foundation::httpclient_core
