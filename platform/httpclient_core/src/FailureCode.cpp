#include <foundation/httpclient_core/FailureCode.hpp>

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <charconv>
#include <system_error>
#include <utility>

namespace foundation::httpclient_core {

namespace {

constexpr std::pair<std::string_view, FailureCode::Family> tailMarkers[] = {
    {"(CURLcode=", FailureCode::Family::Easy},
    {"(CURLMcode=", FailureCode::Family::Multi},
    {"(CURLSHcode=", FailureCode::Family::Share},
};

}  // namespace

std::optional<FailureCode> failureCodeOf(std::string_view message) noexcept {
    if (message.empty() || message.back() != ')') {
        return std::nullopt;
    }
    // The number holds no "(": a tail starts at the message's last one.
    const auto offset = message.rfind('(');
    if (offset == std::string_view::npos) {
        return std::nullopt;
    }
    const auto tail = message.substr(offset);
    for (const auto& [marker, family] : tailMarkers) {
        if (tail.substr(0, marker.size()) != marker) {
            continue;
        }
        // For "failed (CURLcode=28)" the offset is 7, the tail has 13 characters and the marker
        // 10, which leaves 13 - 10 - 1 = 2 for "28". The subtraction cannot wrap, since the
        // closing parenthesis follows the marker.
        const auto number = tail.substr(marker.size(), tail.size() - marker.size() - 1);
        const char* const last = number.data() + number.size();
        int value = 0;
        // from_chars takes an optional minus sign and digits only: no "+", no blanks.
        const auto [end, error] = std::from_chars(number.data(), last, value);
        // A number too large for int sets error, and "28x" stops short of last; both give no code.
        if (number.empty() || error != std::errc() || end != last) {
            return std::nullopt;
        }
        return FailureCode{family, value, offset};
    }
    return std::nullopt;
}

std::optional<FailureCode> failureCodeOf(const std::exception& failure) noexcept {
    if (const auto* timeout = dynamic_cast<const HttpRequestTimeoutException*>(&failure)) {
        return failureCodeOf(std::string_view(timeout->detail()));
    }
    return failureCodeOf(std::string_view(failure.what()));
}

std::optional<int> curlCodeInMessage(std::string_view message) noexcept {
    const auto code = failureCodeOf(message);
    if (!code || code->family != FailureCode::Family::Easy) {
        return std::nullopt;
    }
    return code->value;
}

}  // namespace foundation::httpclient_core
