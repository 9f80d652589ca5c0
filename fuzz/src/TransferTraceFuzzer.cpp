// libcurl's debug data through the trace callback. The input is
//   [kind] [form] [where] [cut] text...
// The kind picks the sort of data (every kind libcurl has, CURLINFO_END included). The form
// plants a known secret into the text, as one of the lines libcurl writes that carry one (a
// header line in any case, folded or not; an HTTP/2 header remark; the cookie engine's remark;
// a URL or a proxy with a password), at the line `where` picks. The cut splits header data into
// two calls of one handle at that offset, as libcurl traces a request head sent in parts. What
// reaches the log must never show the secret, a piece of it, or its base64 form; of body and
// TLS data nothing but the byte count; and a line that carries no secret passes unchanged.
#include "curl/common/TransferTrace.hpp"

#include <cppmicroservices/logservice/LogService.hpp>

#include <array>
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

bool containsNoCase(std::string_view text, std::string_view lowerCase) {
    for (std::size_t i = 0; i + lowerCase.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < lowerCase.size() &&
               std::tolower(static_cast<unsigned char>(text[i + j])) == lowerCase[j]) {
            ++j;
        }
        if (j == lowerCase.size()) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view secret = "Zq9SeCrEt";
// base64 of "user:Zq9SeCrEt", as a Basic answer carries the URL's credentials
constexpr std::string_view secretBase64 = "dXNlcjpacTlTZUNyRXQ=";

// Whether the text shows the secret or any five characters of it, or its base64 form.
bool showsTheSecret(std::string_view text) {
    if (text.find(secretBase64) != std::string_view::npos) {
        return true;
    }
    for (std::size_t i = 0; i + 5 <= secret.size(); ++i) {
        if (text.find(secret.substr(i, 5)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// A line the oracle can tell carries no secret: it names no secret header, no cookie and no
// user-info, and does not continue a folded header.
bool plainlyPublic(std::string_view line) {
    return line.find('@') == std::string_view::npos && !containsNoCase(line, "authorization") &&
           !containsNoCase(line, "cookie") &&
           (line.empty() || (line.front() != ' ' && line.front() != '\t'));
}

struct Form {
    const char* text;  // "%N" is the header name in the case picked, "%S" the secret, "%B" base64
    const char* name;
    bool whole;  // libcurl writes it only in a whole remark line, never cut
};

constexpr std::array<Form, 18> forms = {{
    {"%N: Bearer %S", "Authorization", false},
    {"%N: Basic %B", "Proxy-Authorization", false},
    {"%N: sid=%S; other=1", "Cookie", false},
    {"%N: sid=%S; Path=/; HttpOnly", "Set-Cookie", false},
    {"%N: a=1\r\n\tsid=%S", "Cookie", false},
    {"%N : Bearer %S", "Authorization", false},
    {"h2h3 [%N: Basic %B]", "authorization", false},
    {"h2h3 [%N: sid=%S]", "cookie", false},
    {"h2h3 [%N: sid=%S", "cookie", false},
    {"[HTTP/2] [1] [%N: Bearer %S]", "Authorization", false},
    {"[HTTP/2] [13] [%N: sid=%S]", "cookie", false},
    {"[HTTP/2] [3] [%N: Basic %B", "authorization", false},
    {"Added cookie sid=\"%S\" for domain 127.0.0.1, path /, expire 0", "", false},
    {"Issue another request to this URL: 'http://user:%S@127.0.0.1/p'", "", true},
    {"Uses proxy env variable https_proxy == 'user:%S@proxy:3128'", "", true},
    {"Switched from HTTP to HTTPS due to HSTS => https://user:%S@h/", "", true},
    {"Replaced cookie sid=\"%S %N: x\" for domain h, path /, expire 0", "cookie", false},
    {"Issue another request to this URL: 'http://user:%S'(;,)@[::1]:8080'", "", true},
}};

std::string render(const Form& form, unsigned variant) {
    std::string name = form.name;
    for (char& c : name) {
        if (variant == 1) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (variant == 2) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    std::string out;
    for (const char* p = form.text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'N') {
            out += name;
        } else if (p[0] == '%' && p[1] == 'S') {
            out += secret;
        } else if (p[0] == '%' && p[1] == 'B') {
            out += secretBase64;
        } else {
            out += *p;
            continue;
        }
        ++p;
    }
    return out;
}

std::string_view shownOf(const std::string& message, const std::string& head) {
    if (message.compare(0, head.size(), head) != 0) {
        fail("the trace line does not start with its prefix", message);
    }
    return std::string_view(message).substr(head.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    // CURLINFO_TEXT (0) to CURLINFO_END (7); no other value is a curl_infotype.
    const auto type = static_cast<curl_infotype>(bytes[0] % (CURLINFO_END + 1));
    const unsigned formByte = bytes[1] % ((forms.size() + 1) * 3);
    const std::size_t formIndex = formByte % (forms.size() + 1);
    const unsigned variant = formByte / static_cast<unsigned>(forms.size() + 1);
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 4, size - 4);
    if (showsTheSecret(text)) {
        return 0;  // the text brings the secret itself: nothing to tell apart
    }

    // The text with the secret line planted among its lines.
    std::vector<std::string_view> lines = splitLines(text);
    const std::size_t where = bytes[2] % (lines.size() + 1);
    const bool planted = formIndex < forms.size();
    std::vector<std::string> all;
    std::vector<bool> publicLine;  // per line of data: must pass unchanged
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == where && planted) {
            const std::string rendered = render(forms[formIndex], variant);
            for (std::string_view line : splitLines(rendered)) {
                all.emplace_back(line);
                publicLine.push_back(false);
            }
        }
        if (i < lines.size()) {
            all.emplace_back(lines[i]);
            publicLine.push_back(plainlyPublic(lines[i]));
        }
    }
    std::string data;
    for (std::size_t i = 0; i < all.size(); ++i) {
        data += all[i];
        if (i + 1 < all.size()) {
            data += '\n';
        }
    }
    if (!planted && data.empty()) {
        return 0;
    }
    // A folded line after a planted header continues it: no longer plainly public.
    {
        const auto dataLines = splitLines(data);
        for (std::size_t i = 1; i < dataLines.size() && i < publicLine.size(); ++i) {
            if (!publicLine[i - 1] && !dataLines[i].empty() &&
                (dataLines[i].front() == ' ' || dataLines[i].front() == '\t')) {
                publicLine[i] = false;
            }
        }
    }

    const bool isHeader = type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT;
    std::size_t cut = 0;
    if (isHeader && !(planted && forms[formIndex].whole) && !data.empty()) {
        cut = bytes[3] % data.size();
    }
    // Each input is a transfer of its own; the callback never reads through the handle.
    static std::uintptr_t nextHandle = 0;
    CURL* const handle = reinterpret_cast<CURL*>(++nextHandle * 64);

    CollectingLog log;
    std::vector<std::string> pieces;
    if (cut == 0) {
        pieces.push_back(data);
    } else {
        pieces.push_back(data.substr(0, cut));
        pieces.push_back(data.substr(cut));
    }
    for (const std::string& piece : pieces) {
        // A heap block of the data's own size, so that a read past it is caught.
        const auto buffer = std::make_unique<char[]>(piece.size());
        std::memcpy(buffer.get(), piece.data(), piece.size());
        if (onDebug(handle, type, buffer.get(), piece.size(), &log) != 0) {
            fail("the trace callback did not answer 0");
        }
    }
    if (onDebug(handle, type, nullptr, data.size(), &log) != 0) {
        fail("the trace callback did not answer 0 without data");
    }

    const auto prefix = infoTypePrefixes.find(type);
    if (prefix == infoTypePrefixes.end()) {
        if (!log.messages.empty()) {
            fail("logged for a kind without prefix", log.messages.front());
        }
        return 0;
    }
    std::size_t calls = 0;
    for (const std::string& piece : pieces) {
        calls += piece.empty() ? 0 : 1;
    }
    if (log.messages.size() != calls) {
        fail("not exactly one trace line for each piece of data");
    }
    const std::string head = "Http Client " + prefix->second;
    switch (type) {
        case CURLINFO_DATA_IN:
        case CURLINFO_DATA_OUT:
        case CURLINFO_SSL_DATA_IN:
        case CURLINFO_SSL_DATA_OUT: {
            const std::size_t count = data.size() - (data.back() == '\n' ? 1 : 0);
            if (shownOf(log.messages.front(), head) != "[" + std::to_string(count) + " bytes]") {
                fail("body or TLS data reached the log", log.messages.front());
            }
            return 0;
        }
        default:
            break;
    }
    std::string shown;
    for (std::size_t i = 0, m = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty()) {
            continue;
        }
        shown += shownOf(log.messages[m++], head);
        if (pieces[i].back() == '\n' && i + 1 < pieces.size()) {
            shown += '\n';  // each line drops the line feed that ended its piece
        }
    }
    if (showsTheSecret(shown)) {
        fail("a secret reached the log", shown);
    }
    if (cut == 0) {
        std::string_view expected = data;
        if (!expected.empty() && expected.back() == '\n') {
            expected.remove_suffix(1);
        }
        const auto in = splitLines(expected);
        const auto out = splitLines(shown);
        if (in.size() != out.size()) {
            fail("the trace text has a different number of lines", shown);
        }
        for (std::size_t i = 0; i < in.size() && i < publicLine.size(); ++i) {
            if (publicLine[i] && in[i] != out[i]) {
                fail("a line without secrets was changed", out[i]);
            }
        }
    }
    // The blank line that ends every head, as libcurl sends it.
    char endOfHead[] = "\r\n";
    onDebug(handle, CURLINFO_HEADER_IN, endOfHead, 2, &log);
    onDebug(handle, CURLINFO_HEADER_OUT, endOfHead, 2, &log);
    return 0;
}
