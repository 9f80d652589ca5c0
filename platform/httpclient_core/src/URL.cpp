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

std::ostream& operator<<(std::ostream& out, const URL& url) {
    return out << url.toRedactedString();
}

}  // namespace foundation::httpclient_core
