#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation::httpclient_core {

/// A URL as the client sends it: the text is kept exactly as given.
///
/// The text must already be a valid URL: a space or another byte that a URL cannot hold makes
/// the request fail (HttpRequestFailedException, "URL using bad/illegal format"). Query
/// parameters from arbitrary text are added encoded with withQuery:
///     URL(base).withQuery({{"q", "two words & more"}, {"page", "2"}})
///     // base + "?q=two%20words%20%26%20more&page=2"
/// Distinct objects: safe. Shared objects: safe for const access.
class URL {
public:
    /// Names and values in the order they go into the query.
    using QueryParameters = std::vector<std::pair<std::string, std::string>>;

    URL() = default;
    explicit URL(std::string text) : text_(std::move(text)) {}

    /// The text with every byte percent-encoded ("%2F", upper-case hex digits) except the
    /// unreserved characters A-Z a-z 0-9 - . _ ~, as libcurl's curl_easy_escape does: safe
    /// as a query name or value and as one path segment.
    static std::string encode(std::string_view text);

    /// A copy with name=value pairs, each side encoded, appended to the query: after "?" when
    /// the URL has no query yet, else after "&" (nothing more when the query ends in "&" or
    /// is empty), and before a fragment ("#...") if there is one.
    /// @throws std::bad_alloc
    URL withQuery(const QueryParameters& parameters) const;

    /// The URL text, as handed to libcurl and to proxy selection.
    const std::string& toAsciiString() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }

    /// The URL text with the password of any user-info replaced by "***", for logs and messages.
    std::string toRedactedString() const;

    /// Where the user-info of an authority stands in a text: `at` is its closing '@', `colon`
    /// the first ':' before it (the start of a password) or npos.
    struct UserInfo {
        std::size_t colon;
        std::size_t at;
    };
    /// The user-info of the authority that starts at authorityBegin (just after "scheme://"),
    /// or std::nullopt. The one rule for every reader of URLs: the authority ends at the first
    /// '/', '?' or '#' (or the end of the text), and the last '@' before that ends the
    /// user-info, since a password may hold '@' and a host never does.
    static std::optional<UserInfo> findUserInfo(std::string_view text,
                                                std::size_t authorityBegin) noexcept;

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }
    friend bool operator!=(const URL& a, const URL& b) { return !(a == b); }

private:
    std::string text_;
};

/// Writes the redacted form: a password in the user-info never reaches a log.
std::ostream& operator<<(std::ostream& out, const URL& url);

}  // namespace foundation::httpclient_core
