#include "httpc/cli/ConnectTo.hpp"

#include "httpc/output/ExitCodes.hpp"

#include <cstdint>
#include <utility>

namespace httpc {

namespace {

// libcurl's code for a --connect-to value it cannot read.
constexpr int setoptOptionSyntax = 49;

[[noreturn]] void badConnectTo(const std::string& text, const std::string& why) {
    throw TransferError(setoptOptionSyntax, "Bad --connect-to '" + text + "': " + why);
}

// One "host:port" half from `at`, which moves past it (and past the colon after a first half).
std::pair<std::string, std::uint16_t> half(const std::string& text, std::size_t& at, bool last) {
    std::string host;
    if (at < text.size() && text[at] == '[') {
        const auto close = text.find(']', at);
        if (close == std::string::npos) {
            badConnectTo(text, "an IPv6 address without its ']'");
        }
        host = text.substr(at + 1, close - at - 1);
        at = close + 1;
    } else {
        const auto colon = text.find(':', at);
        host = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        at = colon == std::string::npos ? text.size() : colon;
    }
    if (at >= text.size() || text[at] != ':') {
        badConnectTo(text, "expected HOST1:PORT1:HOST2:PORT2");
    }
    ++at;
    const auto end = last ? text.size() : text.find(':', at);
    if (end == std::string::npos) {
        badConnectTo(text, "expected HOST1:PORT1:HOST2:PORT2");
    }
    const std::string port = text.substr(at, end - at);
    at = last ? end : end + 1;
    if (port.empty()) {
        return {host, 0};
    }
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535) {
        badConnectTo(text, "'" + port + "' is no port number");
    }
    return {host, static_cast<std::uint16_t>(std::stoul(port))};
}

}  // namespace

foundation::httpclient_core::ConnectToRule connectToRule(const std::string& text) {
    std::size_t at = 0;
    auto [host, port] = half(text, at, false);
    auto [targetHost, targetPort] = half(text, at, true);
    return {std::move(host), port, std::move(targetHost), targetPort};
}

}  // namespace httpc
