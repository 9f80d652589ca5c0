#include "curl/transfer/CookieLine.hpp"

#include <array>
#include <charconv>
#include <iterator>

namespace foundation::httpclient_core::curl {

std::optional<CookieLine> CookieLine::parse(std::string_view line) {
    static constexpr std::string_view httpOnly = "#HttpOnly_";
    if (line.compare(0, httpOnly.size(), httpOnly) == 0) {
        line.remove_prefix(httpOnly.size());
    }
    // The value is the rest of the line, tabs and all.
    std::array<std::string_view, 6> fields;
    for (std::string_view& field : fields) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        field = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    CookieLine cookie;
    const std::string_view expiry = fields[4];
    const auto parsed =
        std::from_chars(expiry.data(), expiry.data() + expiry.size(), cookie.expiry);
    if (parsed.ec != std::errc() || parsed.ptr != expiry.data() + expiry.size()) {
        return std::nullopt;
    }
    cookie.key.reserve(fields[0].size() + fields[1].size() + fields[2].size() + fields[5].size() +
                       3);
    const std::size_t named[] = {0, 1, 2, 5};
    for (std::size_t i = 0; i < std::size(named); ++i) {
        if (i != 0) {
            cookie.key += '\t';
        }
        cookie.key += fields[named[i]];
    }
    return cookie;
}

}  // namespace foundation::httpclient_core::curl
