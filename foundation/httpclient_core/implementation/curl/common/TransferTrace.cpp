#include "curl/common/TransferTrace.hpp"

#include <cppmicroservices/logservice/LogService.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace foundation::httpclient_core::curl {

const std::map<curl_infotype, std::string> infoTypePrefixes = {
    {CURLINFO_TEXT, "<> "},
    {CURLINFO_HEADER_IN, "<= Header: "},
    {CURLINFO_HEADER_OUT, "=> Header: "},
    {CURLINFO_DATA_IN, "<= Body: "},
    {CURLINFO_DATA_OUT, "=> Body: "},
    {CURLINFO_SSL_DATA_IN, "<= SSL: "},
    {CURLINFO_SSL_DATA_OUT, "=> SSL: "},
};

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

constexpr std::array<std::string_view, 4> secretHeaders = {
    "authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};

// Appends one header line (without its line end) with a secret value replaced. A line that
// starts with a blank continues the previous header's value (obsolete line folding), so it is
// a secret too when that header was one; inSecret carries that from line to line.
void appendRedactedLine(std::string& out, std::string_view line, bool& inSecret) {
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (inSecret) {
            out.push_back(line.front());
            out.append(REDACTED);
        } else {
            out.append(line);
        }
        return;
    }
    for (std::string_view name : secretHeaders) {
        if (startsWithNoCase(line, name)) {
            out.append(line.substr(0, name.size()));
            out.push_back(' ');
            out.append(REDACTED);
            inSecret = true;
            return;
        }
    }
    inSecret = false;
    out.append(line);
}

// The handles, on this thread, whose last incoming header line was a secret: libcurl hands
// over incoming headers one line at a time, and a folded line continues the one before it.
// Transfers of one handle always run on one thread at a time.
thread_local std::vector<const CURL*> secretContinues;

bool takeSecretState(const CURL* handle) {
    const auto found = std::find(secretContinues.begin(), secretContinues.end(), handle);
    if (found == secretContinues.end()) {
        return false;
    }
    secretContinues.erase(found);
    return true;
}

// Replaces the password of every "scheme://user:password@" in the text.
std::string redactUserInfo(std::string text) {
    std::size_t from = 0;
    while ((from = text.find("://", from)) != std::string::npos) {
        const std::size_t start = from + 3;
        const std::size_t end = text.find_first_of("/?# \t\r\n'\"<>", start);
        const std::size_t authorityEnd = end == std::string::npos ? text.size() : end;
        const std::size_t at = text.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= start && at < authorityEnd) {
            const std::size_t colon = text.find(':', start);
            if (colon != std::string::npos && colon < at) {
                text.replace(colon + 1, at - colon - 1, "***");
            }
        }
        from = start;
    }
    return text;
}

}  // namespace

std::string redactSecrets(std::string_view text) {
    bool inSecret = false;
    return redactSecrets(text, inSecret);
}

std::string redactSecrets(std::string_view text, bool& inSecret) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        const bool hasEnd = eol != std::string_view::npos;
        std::string_view line = text.substr(pos, hasEnd ? eol - pos : std::string_view::npos);
        std::string_view ending;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            ending = "\r";
        }
        appendRedactedLine(out, line, inSecret);
        out.append(ending);
        if (hasEnd) {
            out.push_back('\n');
            pos = eol + 1;
        } else {
            pos = text.size();
        }
    }
    return redactUserInfo(std::move(out));
}

extern "C" int onDebug(CURL* handle, curl_infotype type, char* data, size_t size,
                       void* logService) {
    if (data == nullptr || size == 0 || logService == nullptr) {
        return 0;
    }
    try {
        std::string text(data, size);
        if (text.back() == '\n') {
            text.pop_back();
        }
        const auto prefix = infoTypePrefixes.find(type);
        if (prefix == infoTypePrefixes.end()) {
            return 0;
        }
        std::string shown;
        switch (type) {
            case CURLINFO_DATA_IN:
            case CURLINFO_DATA_OUT:
            case CURLINFO_SSL_DATA_IN:
            case CURLINFO_SSL_DATA_OUT:
                shown = "[" + std::to_string(text.size()) + " bytes]";
                break;
            case CURLINFO_HEADER_IN: {
                bool inSecret = takeSecretState(handle);
                shown = redactSecrets(text, inSecret);
                if (inSecret) {
                    secretContinues.push_back(handle);
                }
                break;
            }
            default:
                shown = redactSecrets(text);
                break;
        }
        static_cast<cppmicroservices::logservice::LogService*>(logService)
            ->Log(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG,
                  "Http Client " + prefix->second + shown);
    } catch (...) {
        // Tracing must never end a transfer.
    }
    return 0;
}

}  // namespace foundation::httpclient_core::curl
