// libcurl's debug data through the trace callback. The first byte picks the kind of data
// (every kind libcurl has, CURLINFO_END included), the rest is the data. What reaches the log
// must carry no secret: no value of a credential or cookie header line, no password of a URL,
// and of body and TLS data nothing but the byte count.
#include "curl/common/TransferTrace.hpp"

#include <cppmicroservices/logservice/LogService.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using cppmicroservices::logservice::SeverityLevel;
using foundation::httpclient_core::curl::infoTypePrefixes;
using foundation::httpclient_core::curl::onDebug;
using foundation::httpclient_core::curl::REDACTED;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "transfer trace fuzzer: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

class CollectingLog : public cppmicroservices::logservice::LogService {
public:
    void Log(SeverityLevel level, const std::string& message) override {
        if (level != SeverityLevel::LOG_DEBUG) {
            fail("a trace line not at debug level", message);
        }
        messages.push_back(message);
    }
    void Log(SeverityLevel, const std::string&, const std::exception_ptr) override {
        fail("the trace used the exception form of Log");
    }
    void Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel,
             const std::string&) override {
        fail("the trace used the service-reference form of Log");
    }
    void Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel, const std::string&,
             const std::exception_ptr) override {
        fail("the trace used the service-reference form of Log");
    }

    std::vector<std::string> messages;
};

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', pos);
        lines.push_back(text.substr(pos, lf == std::string_view::npos ? lf : lf - pos));
        if (lf == std::string_view::npos) {
            return lines;
        }
        pos = lf + 1;
    }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The length of the name and colon when the line is a credential or cookie header line.
std::size_t secretHeaderName(std::string_view line) {
    for (std::string_view name :
         {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"}) {
        if (startsWithNoCase(line, name)) {
            return name.size();
        }
    }
    return 0;
}

bool isUserChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._~-", c) != nullptr;
}

bool isPasswordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::strchr("._~-!$&()*+,;=%", c) != nullptr;
}

// A plain "scheme://user:password@" whose password was not replaced.
bool showsAPassword(std::string_view line) {
    for (std::size_t at = line.find("://"); at != std::string_view::npos;
         at = line.find("://", at + 1)) {
        std::size_t i = at + 3;
        const std::size_t userStart = i;
        while (i < line.size() && isUserChar(line[i])) {
            ++i;
        }
        if (i == userStart || i >= line.size() || line[i] != ':') {
            continue;
        }
        const std::size_t passwordStart = ++i;
        while (i < line.size() && isPasswordChar(line[i])) {
            ++i;
        }
        if (i == passwordStart || i >= line.size() || line[i] != '@') {
            continue;
        }
        if (line.substr(passwordStart, i - passwordStart) != "***") {
            return true;
        }
    }
    return false;
}

void checkText(std::string_view data, std::string_view shown) {
    std::string_view text = data;
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    const auto in = splitLines(text);
    const auto out = splitLines(shown);
    if (in.size() != out.size()) {
        fail("the trace text has a different number of lines", shown);
    }
    // Whether the line before was (the start or a folded continuation of) a secret header.
    bool inSecret = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const bool continuation = !in[i].empty() && (in[i].front() == ' ' || in[i].front() == '\t');
        if (continuation && inSecret) {
            if (trimmed(out[i]) != REDACTED) {
                fail("a folded secret header value reached the log", out[i]);
            }
        } else if (continuation) {
            if (in[i].find("://") == std::string_view::npos && out[i] != in[i]) {
                fail("a line without secrets was changed", out[i]);
            }
        } else if (const std::size_t name = secretHeaderName(in[i])) {
            if (out[i].substr(0, name) != in[i].substr(0, name) ||
                trimmed(out[i].substr(name)) != REDACTED) {
                fail("a secret header value reached the log", out[i]);
            }
            inSecret = true;
        } else {
            inSecret = false;
            if (in[i].find("://") == std::string_view::npos && out[i] != in[i]) {
                fail("a line without secrets was changed", out[i]);
            }
        }
        if (showsAPassword(out[i])) {
            fail("a URL password reached the log", out[i]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // CURLINFO_TEXT (0) to CURLINFO_END (7); no other value is a curl_infotype.
    const auto type = static_cast<curl_infotype>(bytes[0] % (CURLINFO_END + 1));
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    // A heap block of the data's own size, so that a read past it is caught.
    const auto buffer = std::make_unique<char[]>(data.size());
    std::memcpy(buffer.get(), data.data(), data.size());

    CollectingLog log;
    if (onDebug(nullptr, type, buffer.get(), data.size(), &log) != 0) {
        fail("the trace callback did not answer 0");
    }
    if (onDebug(nullptr, type, nullptr, data.size(), &log) != 0) {
        fail("the trace callback did not answer 0 without data");
    }

    const auto prefix = infoTypePrefixes.find(type);
    if (data.empty() || prefix == infoTypePrefixes.end()) {
        if (!log.messages.empty()) {
            fail("logged without data or for a kind without prefix", log.messages.front());
        }
        return 0;
    }
    if (log.messages.size() != 1) {
        fail("not exactly one trace line");
    }
    const std::string head = "Http Client " + prefix->second;
    const std::string& message = log.messages.front();
    if (message.compare(0, head.size(), head) != 0) {
        fail("the trace line does not start with its prefix", message);
    }
    const std::string_view shown = std::string_view(message).substr(head.size());
    switch (type) {
        case CURLINFO_DATA_IN:
        case CURLINFO_DATA_OUT:
        case CURLINFO_SSL_DATA_IN:
        case CURLINFO_SSL_DATA_OUT: {
            const std::size_t count = data.size() - (data.back() == '\n' ? 1 : 0);
            if (shown != "[" + std::to_string(count) + " bytes]") {
                fail("body or TLS data reached the log", message);
            }
            break;
        }
        default:
            checkText(data, shown);
            break;
    }
    // The blank line that ends every head, as libcurl sends it: incoming headers carry
    // whether a folded secret continues from one call to the next, and each input starts anew.
    char endOfHead[] = "\r\n";
    onDebug(nullptr, CURLINFO_HEADER_IN, endOfHead, 2, &log);
    return 0;
}
