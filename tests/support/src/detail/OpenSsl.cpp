/*
 * Turns the calling thread's OpenSSL error queue into exception text, emptying it so that old
 * entries do not show up in later messages.
 */
#include "detail/OpenSsl.hpp"

#include <openssl/err.h>

namespace testsupport::detail {

std::string drainOpenSslErrors() {
    std::string text;
    // ERR_get_error() removes the oldest entry and returns 0 once none is left.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text;
}

void throwOpenSslError(const std::string& context) {
    const std::string errors = drainOpenSslErrors();
    throw std::runtime_error(context + (errors.empty() ? "" : ": " + errors));
}

}  // namespace testsupport::detail
