#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>

namespace foundation::httpclient_core {

/// The libcurl code a request failure names at the end of its message.
///
/// The client's failures carry their code in their text only, as a tail of the form
/// "(CURLcode=N)", "(CURLMcode=N)" or "(CURLSHcode=N)" with N in signed decimal. A caller that
/// sees nothing of the client but these platform types (a tool talking to the service) reads
/// the code back here, and so does the client's own code: the form is parsed in one place.
struct FailureCode {
    /// The libcurl type the number is a value of.
    enum class Family {
        Easy,   ///< CURLcode
        Multi,  ///< CURLMcode
        Share   ///< CURLSHcode
    };

    Family family = Family::Easy;
    int value = 0;
    /// Where the tail's "(" is in the message: the text before it is the failure's description.
    std::size_t tailOffset = 0;
};

/// The code of a message that ends in one of the tails above. std::nullopt when the message
/// has none: no tail, text after it, no digits or other characters in place of them, a number
/// outside int's range. Thread-safe; never throws.
std::optional<FailureCode> failureCodeOf(std::string_view message) noexcept;

/// The code of a failure of the client: the tail of its message, or, for an
/// HttpRequestTimeoutException, the tail of its detail (its message is fixed). std::nullopt as
/// above, and for a time-out made without a detail. Thread-safe; never throws.
std::optional<FailureCode> failureCodeOf(const std::exception& failure) noexcept;

/// The CURLcode of a message that ends in "(CURLcode=N)"; std::nullopt for any other message,
/// one with a code of another family too. Thread-safe; never throws.
std::optional<int> curlCodeInMessage(std::string_view message) noexcept;

}  // namespace foundation::httpclient_core
