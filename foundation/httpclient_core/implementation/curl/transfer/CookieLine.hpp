#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace foundation::httpclient_core::curl {

/// One cookie as libcurl lists it (CURLINFO_COOKIELIST) and takes it back (CURLOPT_COOKIELIST):
/// a Netscape line of seven tab-separated fields (domain, tail-match flag, path, secure flag,
/// expiry in seconds since the epoch or 0 for a session cookie, name, value), "#HttpOnly_"
/// before the domain of an HttpOnly cookie.
/// Distinct objects: safe. Shared objects: safe (a value).
struct CookieLine {
    /// The fields, or nothing for a line that does not have them all.
    static std::optional<CookieLine> parse(std::string_view line);

    /// What names one cookie: domain, tail-match flag, path and name, exactly as listed. libcurl
    /// replaces a cookie with one of the same domain, flag, path and name (7.88 ignores the case
    /// of some of them), so one key never names two cookies of one engine.
    std::string key;
    /// 0 for a session cookie.
    long long expiry = 0;

    bool isSession() const noexcept { return expiry == 0; }
    /// Gone at `now`, as libcurl's engine drops a cookie whose expiry has passed.
    bool hasExpired(std::time_t now) const noexcept {
        return expiry != 0 && expiry < static_cast<long long>(now);
    }
};

}  // namespace foundation::httpclient_core::curl
