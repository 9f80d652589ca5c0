#include <foundation/httpclient_core/HttpRequest.hpp>

#include "StringBodyStream.hpp"

#include <algorithm>
#include <stdexcept>

namespace foundation::httpclient_core {

namespace {

HttpMethod checkedMethod(const std::string& name) {
    if (!isMethodToken(name)) {
        std::string shown;
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            // Escapes bytes outside printable ASCII so the message stays on one readable line: a
            // line feed, 0x0A, is shown as \x0A.
            if (byte < 0x20 || byte >= 0x7f) {
                static const char digits[] = "0123456789ABCDEF";
                shown += "\\x";
                shown += digits[byte >> 4];
                shown += digits[byte & 0xf];
            } else {
                shown += c;
            }
        }
        throw std::invalid_argument("HttpRequest: method \"" + shown + "\" is not a method token");
    }
    return methodFromName(name);
}

}  // namespace

HttpRequest::HttpRequest(std::string method, URL url, HttpHeaders headers)
    : HttpMessage(std::move(headers)), method_(checkedMethod(method)), url_(std::move(url)) {
    // The enumerator alone cannot tell custom methods apart, so their text is kept.
    if (method_ == HttpMethod::OTHER) {
        methodName_ = std::move(method);
    }
}

void HttpRequest::setUploadResumeOffset(std::int64_t offset) {
    if (offset < UNKNOWN_PART) {
        throw std::invalid_argument("HttpRequest: upload resume offset " + std::to_string(offset) +
                                    " is negative");
    }
    uploadResumeOffset_ = offset;
}

void HttpRequest::setCookieString(std::string cookies) {
    if (!HttpHeaders::isValidValue(cookies)) {
        throw std::invalid_argument("HttpRequest: the cookie string is not a header value");
    }
    cookieString_ = std::move(cookies);
}

void HttpRequest::setTimeCondition(TimeCondition condition,
                                   std::chrono::system_clock::time_point time) {
    const auto value = static_cast<int>(condition);
    if (value < 0 || value > static_cast<int>(TimeCondition::LastModified)) {
        throw std::invalid_argument("HttpRequest: " + std::to_string(value) +
                                    " is not a TimeCondition");
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    if (condition != TimeCondition::None && seconds < 0) {
        throw std::invalid_argument("HttpRequest: a time condition before 1970");
    }
    timeCondition_ = condition;
    conditionTime_ = condition == TimeCondition::None ? 0 : seconds;
}

namespace {

// Adds the name to a list of removed defaults, each name once.
void addRemovedName(std::vector<std::string>& names, std::string name) {
    if (!HttpHeaders::isValidName(name)) {
        throw std::invalid_argument("HttpRequest: \"" + name + "\" is not a header name");
    }
    for (const std::string& removed : names) {
        if (HttpHeaders::namesEqual(removed, name)) {
            return;
        }
    }
    names.push_back(std::move(name));
}

}  // namespace

void HttpRequest::removeDefaultHeader(std::string name) {
    addRemovedName(removedDefaultHeaders_, std::move(name));
}

void HttpRequest::removeDefaultProxyHeader(std::string name) {
    addRemovedName(removedDefaultProxyHeaders_, std::move(name));
}

void HttpRequest::setProxyHeaders(HttpHeaders headers) {
    for (std::string_view framing : {HttpHeaders::CONTENT_LENGTH, HttpHeaders::TRANSFER_ENCODING}) {
        if (headers.hasHeader(framing)) {
            throw std::invalid_argument("HttpRequest: proxy header " + std::string(framing) +
                                        " would frame a body that is not there");
        }
    }
    proxyHeaders_ = std::move(headers);
}

void HttpRequest::setRequestBody(std::string data) {
    const auto length = data.size();
    // The body stream first: if it cannot be made, the headers stay as they were.
    auto body = std::make_unique<StringBodyStream>(std::move(data));
    auto& headers = getHeaders();
    if (!headers.hasHeader(HttpHeaders::CONTENT_LENGTH) &&
        !headers.hasHeader(HttpHeaders::TRANSFER_ENCODING)) {
        headers.addHeader(std::string(HttpHeaders::CONTENT_LENGTH), std::to_string(length));
    }
    body_ = std::move(body);
}

void HttpRequest::setJsonBody(std::string json) {
    const bool typed = getHeaders().hasHeader(HttpHeaders::CONTENT_TYPE);
    setRequestBody(std::move(json));
    if (!typed) {
        getHeaders().addHeader(std::string(HttpHeaders::CONTENT_TYPE), "application/json");
    }
}

void HttpRequest::setRequestTarget(std::string target) {
    // The target sits between two blanks of the request line: a blank, a control or a byte
    // outside ASCII would split the line or make another of it.
    const bool visibleAscii = std::all_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    if (!visibleAscii) {
        throw std::invalid_argument(
            "HttpRequest: a request target must be visible ASCII characters only");
    }
    requestTarget_ = std::move(target);
}

void HttpRequest::setBearerToken(std::string_view token) {
    // A token is sent after one blank, as the header's only credentials: a blank, a control
    // or a byte outside ASCII would make another header of it, or one no server reads as a
    // token.
    const bool visibleAscii = std::all_of(token.begin(), token.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    if (token.empty() || !visibleAscii) {
        throw std::invalid_argument(
            "HttpRequest: a bearer token must be one or more visible ASCII characters");
    }
    getHeaders().setHeader("Authorization", "Bearer " + std::string(token));
}

}  // namespace foundation::httpclient_core
