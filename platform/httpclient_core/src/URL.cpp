/*
 * Finds the user name and password inside a URL's text, masks the password for printing,
 * percent-encodes text and adds query parameters. findUserInfo returns offsets into the whole
 * text, which toRedactedString uses to cut around the password; the stream operator prints that
 * redacted form. withQuery passes each name and value through encode and builds a new URL, leaving
 * this one unchanged.
 */
#include <foundation/httpclient_core/URL.hpp>

#include <ostream>

namespace foundation::httpclient_core {

std::optional<URL::UserInfo> URL::findUserInfo(std::string_view text,
                                               std::size_t authorityBegin) noexcept {
    if (authorityBegin > text.size()) {
        return std::nullopt;
    }
    // One pass: find_first_of would search the three characters once for every character,
    // and this runs for every request.
    auto authorityEnd = authorityBegin;
    while (authorityEnd < text.size() && text[authorityEnd] != '/' && text[authorityEnd] != '?' &&
           text[authorityEnd] != '#') {
        ++authorityEnd;
    }
    const auto authority = text.substr(authorityBegin, authorityEnd - authorityBegin);
    // The last '@' ends the user info, so an earlier one stays part of the password; the first ':'
    // before it ends the user name.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto colon = authority.substr(0, at).find(':');
    return UserInfo{colon == std::string_view::npos ? colon : authorityBegin + colon,
                    authorityBegin + at};
}

std::string URL::toRedactedString() const {
    // Without "://" there is no authority to redact.
    const auto schemeEnd = text_.find("://");
    if (schemeEnd == std::string::npos) {
        return text_;
    }
    const auto userInfo = findUserInfo(text_, schemeEnd + 3);
    if (!userInfo || userInfo->colon == std::string_view::npos) {
        return text_;
    }
    std::string redacted;
    redacted.reserve(text_.size());
    redacted.append(text_, 0, userInfo->colon + 1);
    redacted += "***";
    redacted.append(text_, userInfo->at, std::string::npos);
    return redacted;
}

std::string URL::encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Spelled out rather than isalnum(): the locale must not widen the set.
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            // The high four bits give the first digit: '/' is 0x2F and becomes "%2F".
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

URL URL::withQuery(const QueryParameters& parameters) const {
    // A query has to stand before the fragment, so the fragment is cut off here and put back last.
    const auto fragment = text_.find('#');
    std::string text = text_.substr(0, fragment);
    for (const auto& [name, value] : parameters) {
        // Adding b=2 to "/p?a=1#f" gives "/p?a=1&b=2#f"; a text that already ends in '?' or '&'
        // gets no second separator.
        if (text.find('?') == std::string::npos) {
            text += '?';
        } else if (text.back() != '?' && text.back() != '&') {
            text += '&';
        }
        text += encode(name);
        text += '=';
        text += encode(value);
    }
    if (fragment != std::string::npos) {
        text.append(text_, fragment, std::string::npos);
    }
    return URL(std::move(text));
}

std::ostream& operator<<(std::ostream& out, const URL& url) {
    return out << url.toRedactedString();
}

}  // namespace foundation::httpclient_core
