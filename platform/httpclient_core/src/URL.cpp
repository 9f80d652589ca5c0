#include <foundation/httpclient_core/URL.hpp>

#include <ostream>

namespace foundation::httpclient_core {

std::string URL::toRedactedString() const {
    // The user-info sits between "scheme://" and the first '@' of the authority; the authority
    // ends at the first '/', '?' or '#'. Without "://" there is no authority to redact.
    const auto schemeEnd = text_.find("://");
    if (schemeEnd == std::string::npos) {
        return text_;
    }
    const auto authorityBegin = schemeEnd + 3;
    auto authorityEnd = text_.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string::npos) {
        authorityEnd = text_.size();
    }
    // A password may itself contain an unescaped '@'; the host never does, so the last '@'
    // of the authority ends the user-info.
    const auto at = text_.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authorityBegin) {
        return text_;
    }
    const auto colon = text_.find(':', authorityBegin);
    if (colon == std::string::npos || colon > at) {
        return text_;
    }
    std::string redacted;
    redacted.reserve(text_.size());
    redacted.append(text_, 0, colon + 1);
    redacted += "***";
    redacted.append(text_, at, std::string::npos);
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
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

URL URL::withQuery(const QueryParameters& parameters) const {
    const auto fragment = text_.find('#');
    std::string text = text_.substr(0, fragment);
    for (const auto& [name, value] : parameters) {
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
