// The environment proxy selector on arbitrary settings and URLs. The input holds, separated by
// LF: http_proxy, https_proxy, all_proxy, no_proxy, a URL, and more no_proxy entries. Nothing
// may throw; a parsed proxy must be usable as libcurl options; the choice must be one of the
// configured proxies or none; and no_proxy must behave like a list: more entries never exclude
// less, and letter case never matters.
#include <foundation/httpproxy/EnvironmentProxySelector.hpp>
#include <foundation/httpproxy/Proxy.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using foundation::httpproxy::EnvironmentProxySelector;
using foundation::httpproxy::Proxy;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "proxy selection fuzzer: %s\n%.*s\n", what,
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::vector<std::string> fields(std::string_view input, std::size_t count) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (out.size() + 1 < count) {
        const std::size_t lf = input.find('\n', pos);
        if (lf == std::string_view::npos) {
            break;
        }
        out.emplace_back(input.substr(pos, lf - pos));
        pos = lf + 1;
    }
    out.emplace_back(input.substr(pos));
    out.resize(count);
    return out;
}

std::string upper(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool hasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// What libcurl gets as CURLOPT_PROXY must be one host: no blanks, controls or delimiters
// that would let a value name a different host or smuggle a line into a CONNECT request.
void checkUsable(const std::optional<Proxy>& proxy, const std::string& value) {
    if (!proxy) {
        return;
    }
    std::string_view host = proxy->getHost();
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    if (host.empty() || proxy->getPort() == 0) {
        fail("a proxy without host or port", value);
    }
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '@' || c == '/' || c == '?' || c == '#' || c == '\\') {
            fail("a proxy host with a character that is no part of a host", value);
        }
    }
    if (proxy->hasCredentials() && (hasNul(proxy->getCredentials().getUserName()) ||
                                    hasNul(proxy->getCredentials().getPassword()))) {
        fail("proxy credentials with a NUL, which libcurl would cut short", value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size), 6);
    const std::string& url = f[4];
    EnvironmentProxySelector::Settings settings{f[0], f[1], f[2], f[3]};

    for (std::size_t i = 0; i < 3; ++i) {
        checkUsable(EnvironmentProxySelector::parseProxy(f[i]), f[i]);
    }

    const EnvironmentProxySelector selector(settings);
    const auto chosen = selector.selectProxies(url);
    if (chosen.size() != 1) {
        fail("not exactly one choice", url);
    }
    if (chosen.front() != Proxy::NO_PROXY) {
        bool configured = false;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto proxy = EnvironmentProxySelector::parseProxy(f[i]);
            configured = configured || (proxy && *proxy == chosen.front());
        }
        if (!configured) {
            fail("a proxy that no setting names", url);
        }
    }
    const bool excluded = selector.isExcluded(url);
    if (excluded && chosen.front() != Proxy::NO_PROXY) {
        fail("an excluded URL goes through a proxy", url);
    }

    EnvironmentProxySelector::Settings longer = settings;
    longer.noProxy += "," + f[5];
    if (excluded && !EnvironmentProxySelector(longer).isExcluded(url)) {
        fail("a longer no_proxy list excludes less", url);
    }
    EnvironmentProxySelector::Settings shouted = settings;
    shouted.noProxy = upper(shouted.noProxy);
    if (EnvironmentProxySelector(shouted).isExcluded(upper(url)) != excluded) {
        fail("letter case changed whether no_proxy excludes the URL", url);
    }
    return 0;
}
