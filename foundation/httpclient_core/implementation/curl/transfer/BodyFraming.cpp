#include "curl/transfer/BodyFraming.hpp"

#include <istream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace foundation::httpclient_core::curl {

namespace {

constexpr std::string_view CONTENT_LENGTH = HttpHeaders::CONTENT_LENGTH;
constexpr std::string_view TRANSFER_ENCODING = HttpHeaders::TRANSFER_ENCODING;

[[noreturn]] void refuse(std::string_view header, const std::string& why) {
    throw std::invalid_argument(std::string(header) + ": " + why);
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// 1*DIGIT, as the field's grammar has it: no sign, no blanks, no list. A value libcurl cannot
// hold is refused as well, since it could only be sent truncated.
curl_off_t parseContentLength(const std::string& value) {
    // The largest length accepted; leading zeros do not count against it, so "007" is 7.
    constexpr curl_off_t max = std::numeric_limits<curl_off_t>::max();
    if (value.empty()) {
        refuse(CONTENT_LENGTH, "an empty value is not a length");
    }
    curl_off_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            refuse(CONTENT_LENGTH, quoted(value) + " is not a decimal number of bytes");
        }
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow would be undefined. With a 64-bit
        // curl_off_t the maximum ends in ...5807: after the digits 922337203685477580 a 7 still
        // passes, since (max - 7) / 10 is that same number, while an 8 gives one less and is
        // refused.
        if (length > (max - digit) / 10) {
            refuse(CONTENT_LENGTH, quoted(value) + " is too large");
        }
        length = length * 10 + digit;
    }
    return length;
}

// Strips spaces and tabs only; a text of nothing else gives an empty view. The result points into
// the argument, which must outlive it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Only chunked coding can be sent: libcurl applies no other, and a body sent under a coding
// the server expects but the client did not apply has no end the server can find.
bool isChunkedOnly(const std::vector<std::string>& values) {
    // Counted across all header lines, so "chunked" on two lines is refused just like "chunked,
    // chunked" on one.
    std::size_t codings = 0;
    for (const std::string& value : values) {
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            // Without a comma the count is npos, which takes all that is left. An empty element is
            // refused too: "chunked," passes its first round, then fails on the nothing after the
            // comma.
            const std::string_view coding = trimmed(rest.substr(0, comma));
            if (coding.empty() || !HttpHeaders::namesEqual(coding, "chunked")) {
                return false;
            }
            ++codings;
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return codings == 1;
}

// The bytes from the stream's position to its end, leaving position and state as they were;
// -1 when the stream cannot seek.
curl_off_t remainingBytes(std::istream& body) {
    // A stream already at its end or failed is left untouched and counts as unmeasurable, not as
    // empty.
    const std::ios_base::iostate state = body.rdstate();
    if (state != std::ios_base::goodbit) {
        return -1;
    }
    const std::istream::pos_type start = body.tellg();
    if (start == std::istream::pos_type(-1)) {
        body.clear(state);
        return -1;
    }
    body.seekg(0, std::ios_base::end);
    const std::istream::pos_type end = body.tellg();
    // A failed seek or tell sets failbit, and seekg does nothing on a failed stream, so the state
    // is cleared before going back and once more after it. A 50-byte stream standing at 10 yields
    // 40 and stands at 10 again.
    body.clear(state);
    body.seekg(start);
    body.clear(state);
    if (end == std::istream::pos_type(-1) || end < start) {
        return -1;
    }
    return static_cast<curl_off_t>(end - start);
}

bool methodSendsBody(HttpMethod method) {
    switch (method) {
        case HttpMethod::GET:
        case HttpMethod::POST:
        case HttpMethod::DELETE:
        case HttpMethod::PUT:
        case HttpMethod::PATCH:
        case HttpMethod::OTHER:
            return true;
        default:
            return false;  // HEAD, and values outside the enumeration
    }
}

}  // namespace

BodyFraming planBodyFraming(const HttpRequest& request) {
    if (request.getHttpMethod() == HttpMethod::OTHER && request.getMethodName().empty()) {
        throw std::invalid_argument(
            "request method: HttpMethod::OTHER without a method name; name the method with "
            "HttpRequest(std::string method, URL)");
    }
    for (const std::string& removed : request.getRemovedDefaultHeaders()) {
        // Without its framing header a body has no end the server can find.
        if (HttpHeaders::namesEqual(removed, CONTENT_LENGTH) ||
            HttpHeaders::namesEqual(removed, TRANSFER_ENCODING)) {
            refuse(removed, "cannot be removed: the client writes the body's framing itself");
        }
    }
    const HttpHeaders& headers = request.getHeaders();
    const std::vector<std::string> lengths = headers.getAll(CONTENT_LENGTH);
    const std::vector<std::string> encodings = headers.getAll(TRANSFER_ENCODING);

    curl_off_t declared = -1;
    for (const std::string& value : lengths) {
        const curl_off_t length = parseContentLength(value);
        if (declared != -1 && length != declared) {
            refuse(CONTENT_LENGTH, "the values " + std::to_string(declared) + " and " +
                                       std::to_string(length) + " differ");
        }
        declared = length;
    }
    if (!encodings.empty()) {
        if (!lengths.empty()) {
            refuse("Content-Length and Transfer-Encoding",
                   "a request can be framed by only one of them");
        }
        if (!isChunkedOnly(encodings)) {
            refuse(TRANSFER_ENCODING,
                   quoted(encodings.front()) + " is not a single \"chunked\" coding");
        }
    }

    BodyFraming framing;
    if (!request.hasRequestBody()) {
        if (!encodings.empty()) {
            refuse(TRANSFER_ENCODING, "a request without a body has nothing to encode");
        }
        if (declared > 0) {
            refuse(CONTENT_LENGTH, std::to_string(declared) + " for a request without a body");
        }
        framing.kind = BodyFraming::Kind::None;
        framing.contentLength = declared;  // 0 or -1
        return framing;
    }

    if (!methodSendsBody(request.getHttpMethod())) {
        const std::string method = request.getMethodName();
        throw std::invalid_argument("request body: a " + method + " request cannot carry one");
    }
    framing.knownBodyLength = remainingBytes(request.getRequestBody());
    if (declared != -1) {
        if (framing.knownBodyLength != -1 && framing.knownBodyLength != declared) {
            refuse(CONTENT_LENGTH, std::to_string(declared) + " does not match the body's " +
                                       std::to_string(framing.knownBodyLength) + " bytes");
        }
        framing.kind = BodyFraming::Kind::Length;
        framing.contentLength = declared;
        return framing;
    }
    framing.kind = BodyFraming::Kind::Chunked;
    return framing;
}

bool isBodyHeader(std::string_view name) noexcept {
    for (std::string_view body :
         {HttpHeaders::CONTENT_LENGTH, HttpHeaders::TRANSFER_ENCODING, HttpHeaders::CONTENT_TYPE,
          std::string_view("Content-Encoding"), std::string_view("Content-Language"),
          std::string_view("Content-Location"), std::string_view("Expect")}) {
        if (HttpHeaders::namesEqual(name, body)) {
            return true;
        }
    }
    return false;
}

}  // namespace foundation::httpclient_core::curl
