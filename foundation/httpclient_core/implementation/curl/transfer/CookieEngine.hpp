#pragma once

#include <memory>
#include <string_view>

namespace foundation::httpclient_core::curl {

class CookieJar;
class CurlEasyHandle;

/// What moves between an easy handle's own libcurl cookie engine and the client's jar
/// (CookieJar), always on the thread that holds the handle's lease: no two threads ever use one
/// libcurl cookie engine at once, on any libcurl. The state is the handle's
/// (CurlEasyHandle::cookieEngine()).
///
/// Before a transfer an engine that lacks the jar's generation is emptied and given the whole
/// jar; after a transfer that received a Set-Cookie the engine's list goes back to the jar,
/// which keeps what changed. A handle so sends what the jar held when its transfer started,
/// and what it receives reaches the jar before the handle is lent again.

/// Attaches the handle to the jar of the cookie setting in force (null: cookies off), for its
/// defaults. An engine attached to another jar is emptied before its next transfer; one left
/// without a jar is switched off, and what it held is gone.
/// @throws CurlRuntimeException when the engine cannot be switched off.
void attachCookieJar(CurlEasyHandle& handle, std::shared_ptr<CookieJar> jar, bool verbose);

/// Before a transfer: brings the engine up to date with its jar ("ALL", then every line) unless
/// it holds the jar's generation already. Nothing without a jar.
/// @throws CurlRuntimeException, std::bad_alloc; the engine is given the whole jar again before
///         the next transfer then.
void prepareCookies(CurlEasyHandle& handle);

/// After a transfer (whatever its outcome) whose heads carried a Set-Cookie: what the engine
/// lists now goes to its jar. A failure costs what this transfer received, nothing else.
void collectCookies(CurlEasyHandle& handle) noexcept;

/// Whether a header line is one that libcurl's cookie engine takes: "Set-Cookie:" in any case.
inline bool isSetCookieLine(std::string_view line) noexcept {
    constexpr std::string_view name = "set-cookie:";
    if (line.size() < name.size() || line[name.size() - 1] != ':') {
        return false;
    }
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const char c = line[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace foundation::httpclient_core::curl
