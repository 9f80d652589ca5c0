#include "curl/common/TransferTrace.hpp"

#include <cppmicroservices/logservice/LogService.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

namespace foundation::httpclient_core::curl {

// The observer's kinds are libcurl's types, so that onTrace hands them on as they come.
static_assert(static_cast<int>(TraceKind::Text) == CURLINFO_TEXT &&
              static_cast<int>(TraceKind::HeaderIn) == CURLINFO_HEADER_IN &&
              static_cast<int>(TraceKind::HeaderOut) == CURLINFO_HEADER_OUT &&
              static_cast<int>(TraceKind::DataIn) == CURLINFO_DATA_IN &&
              static_cast<int>(TraceKind::DataOut) == CURLINFO_DATA_OUT &&
              static_cast<int>(TraceKind::TlsDataIn) == CURLINFO_SSL_DATA_IN &&
              static_cast<int>(TraceKind::TlsDataOut) == CURLINFO_SSL_DATA_OUT);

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

bool equalsNoCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

constexpr std::array<std::string_view, 4> SECRET_HEADERS = {"authorization", "proxy-authorization",
                                                            "cookie", "set-cookie"};

// Where the value starts (just past the colon) when a secret header's name begins at `at`:
// a whole name, not the tail of a longer one, followed by blanks and a colon.
std::size_t secretValueStart(std::string_view line, std::size_t at) {
    if (at > 0 && isTokenChar(line[at - 1])) {
        return std::string_view::npos;
    }
    for (std::string_view name : SECRET_HEADERS) {
        if (!equalsNoCase(line.substr(at, name.size()), name)) {
            continue;
        }
        std::size_t i = at + name.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i < line.size() && line[i] == ':') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The first secret header in a line, wherever libcurl put it: at the start of a header line
// ("Cookie: ..."), or inside a remark that lists the headers it sends over HTTP/2 ("h2h3
// [cookie: ...]" in libcurl 7.88, "[HTTP/2] [1] [cookie: ...]" in 8.x).
// Returns the start of the name and of the value, or npos.
std::pair<std::size_t, std::size_t> findSecretHeader(std::string_view line) {
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[at])));
        if (c != 'a' && c != 'p' && c != 'c' && c != 's') {
            continue;
        }
        const std::size_t value = secretValueStart(line, at);
        if (value != std::string_view::npos) {
            return {at, value};
        }
    }
    return {std::string_view::npos, std::string_view::npos};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The cookie engine reports every cookie it stores: Added cookie name="value" for domain ...
bool appendRedactedCookieRemark(std::string& out, std::string_view line) {
    if (!startsWith(line, "Added cookie ") && !startsWith(line, "Replaced cookie ")) {
        return false;
    }
    const std::size_t open = line.find("=\"");
    if (open == std::string_view::npos) {
        return false;
    }
    const std::size_t close = line.rfind("\" for domain ");
    out.append(line.substr(0, open + 2));
    out.append(REDACTED);
    if (close != std::string_view::npos && close >= open + 2) {
        out.append(line.substr(close));
    } else {
        out.push_back('"');
    }
    return true;
}

// Appends one line (without its line end) with a secret value replaced. A line that starts
// with a blank continues the previous header's value (obsolete line folding), so it is a
// secret too when that header was one; inSecret carries that from line to line. Any other
// line is looked at for what it carries, wherever it starts.
void appendRedactedLine(std::string& out, std::string_view line, bool& inSecret) {
    if (inSecret && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        out.push_back(line.front());
        out.append(REDACTED);
        return;
    }
    // Before any header form: a cookie's value may hold anything, a header's name too.
    if (appendRedactedCookieRemark(out, line)) {
        inSecret = false;
        return;
    }
    const auto [name, value] = findSecretHeader(line);
    if (name != std::string_view::npos) {
        out.append(line.substr(0, value));
        out.push_back(' ');
        out.append(REDACTED);
        // A remark's bracketed "[name: value]" keeps its closing bracket.
        if (name > 0 && line[name - 1] == '[' && line.back() == ']' && line.size() > value) {
            out.push_back(']');
        }
        // Only a header line that starts with the name can be folded.
        inSecret = name == 0;
        return;
    }
    inSecret = false;
    out.append(line);
}

bool endsUserInfo(char c) {
    return std::isspace(static_cast<unsigned char>(c)) ||
           (c != '\0' && std::strchr("'\"<>/?#[]()", c) != nullptr);
}

bool endsAuthority(char c) {
    return std::isspace(static_cast<unsigned char>(c)) ||
           (c != '\0' && std::strchr("/?#", c) != nullptr);
}

// Replaces the password of a "user:password@" that starts at `start` and whose host ends at
// `end` (a blank or a character no URL of the text holds; URL::findUserInfo says where the
// password ends, and it may hold '@' and quotes itself). Returns where the text after it
// starts.
std::size_t redactPasswordIn(std::string& text, std::size_t start, std::size_t end) {
    const auto userInfo = URL::findUserInfo(std::string_view(text).substr(0, end), start);
    if (!userInfo || userInfo->colon == std::string_view::npos ||
        userInfo->colon + 1 >= userInfo->at) {
        return end;
    }
    const std::size_t password = userInfo->colon + 1;
    text.replace(password, userInfo->at - password, "***");
    return password + 3 + (end - userInfo->at);
}

// Replaces the password of every "user:password@host": after a scheme ("http://bob:pw@h/"),
// and without one, as a proxy may be given ("bob:pw@proxy:3128").
std::string redactUserInfo(std::string text) {
    for (std::size_t from = text.find("://"); from != std::string::npos;
         from = text.find("://", from)) {
        const std::size_t start = from + 3;
        std::size_t end = start;
        while (end < text.size() && !endsAuthority(text[end])) {
            ++end;
        }
        from = redactPasswordIn(text, start, end);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && !endsUserInfo(text[end])) {
            ++end;
        }
        start = redactPasswordIn(text, start, end) + 1;
    }
    return text;
}

// What a handle's last piece of header data left open: whether its last line was (part of)
// a secret header, and whether that piece ended inside a line, with the end of that line so
// far. libcurl hands incoming headers over one line at a time (a folded line continues the one
// before it), and a request head that went out in parts is traced in parts that may cut a
// line anywhere, even inside a header's name.
struct OpenLine {
    const CURL* handle = nullptr;
    curl_infotype type = CURLINFO_TEXT;
    bool inSecret = false;  // for a folded line that may follow
    bool midLine = false;
    bool lineSecret = false;  // the unfinished line showed a secret: the rest of it is one
    std::string unfinished;   // the end of the unfinished line, when it showed none
};

// Longer than any name of a secret header with blanks and its colon.
constexpr std::size_t MAX_UNFINISHED = 64;
// Bounds what transfers that ended inside a head may leave behind on a thread.
constexpr std::size_t MAX_OPEN_LINES = 64;

// Transfers of one handle always run on one thread at a time.
thread_local std::vector<OpenLine> openLines;

OpenLine takeOpenLine(const CURL* handle, curl_infotype type) {
    const auto found = std::find_if(openLines.begin(), openLines.end(), [&](const OpenLine& line) {
        return line.handle == handle && line.type == type;
    });
    if (found == openLines.end()) {
        OpenLine fresh;
        fresh.handle = handle;
        fresh.type = type;
        return fresh;
    }
    OpenLine open = std::move(*found);
    openLines.erase(found);
    return open;
}

void keepOpenLine(OpenLine open) {
    if (!open.inSecret && !open.midLine) {
        return;
    }
    if (openLines.size() >= MAX_OPEN_LINES) {
        openLines.erase(openLines.begin());
    }
    openLines.push_back(std::move(open));
}

void keepTail(std::string& unfinished, std::string_view more) {
    unfinished.append(more);
    if (unfinished.size() > MAX_UNFINISHED) {
        unfinished.erase(0, unfinished.size() - MAX_UNFINISHED);
    }
}

// Header data of one call, redacted in the context of what the handle's previous call of the
// same kind left open. `complete` says whether libcurl's data ended with a line end.
std::string redactHeaderPiece(const CURL* handle, curl_infotype type, std::string_view text,
                              bool complete) {
    OpenLine open = takeOpenLine(handle, type);
    std::string shown;
    std::string_view rest = text;
    if (open.midLine) {
        // The first line of this piece goes on with the line the previous piece began.
        const std::size_t eol = rest.find('\n');
        std::string_view more = rest.substr(0, eol);
        std::string_view cr;
        if (!more.empty() && more.back() == '\r') {
            more.remove_suffix(1);
            cr = "\r";
        }
        if (open.lineSecret) {
            if (!more.empty()) {
                shown.append(REDACTED);
            }
        } else {
            const std::string whole = open.unfinished + std::string(more);
            bool inSecret = open.inSecret;
            const std::string redacted = redactSecrets(whole, inSecret);
            open.lineSecret = redacted != whole;
            if (!open.lineSecret) {
                shown.append(more);
            } else if (redacted.compare(0, open.unfinished.size(), open.unfinished) == 0) {
                shown.append(redacted, open.unfinished.size(), std::string::npos);
            } else if (!more.empty()) {
                shown.append(REDACTED);
            }
            open.inSecret = inSecret;
            keepTail(open.unfinished, more);
        }
        shown.append(cr);
        if (eol == std::string_view::npos && !complete) {
            keepOpenLine(std::move(open));
            return shown;
        }
        open.midLine = false;
        open.lineSecret = false;
        open.unfinished.clear();
        if (eol == std::string_view::npos) {
            keepOpenLine(std::move(open));
            return shown;
        }
        shown.push_back('\n');
        rest = rest.substr(eol + 1);
    }
    bool inSecret = open.inSecret;
    shown.append(redactSecrets(rest, inSecret));
    open.inSecret = inSecret;
    open.midLine = !complete;
    if (open.midLine) {
        const std::size_t lastEol = rest.rfind('\n');
        std::string_view last = rest.substr(lastEol == std::string_view::npos ? 0 : lastEol + 1);
        const bool folded = !last.empty() && (last.front() == ' ' || last.front() == '\t');
        open.lineSecret = (folded && inSecret) || redactSecrets(last) != last;
        if (!open.lineSecret) {
            keepTail(open.unfinished, last);
        }
    }
    keepOpenLine(std::move(open));
    return shown;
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

namespace {

// What a piece of debug data shows once its secrets are out: the text of a head or a remark
// (without the line feed that ends the piece, removed by the caller), or for body and TLS data
// their size. Empty for a type outside the table.
std::string shownText(CURL* handle, curl_infotype type, const std::string& text, bool complete) {
    switch (type) {
        case CURLINFO_DATA_IN:
        case CURLINFO_DATA_OUT:
        case CURLINFO_SSL_DATA_IN:
        case CURLINFO_SSL_DATA_OUT:
            return "[" + std::to_string(text.size()) + " bytes]";
        case CURLINFO_HEADER_IN:
        case CURLINFO_HEADER_OUT:
            return redactHeaderPiece(handle, type, text, complete);
        default:
            return redactSecrets(text);
    }
}

void log(cppmicroservices::logservice::LogService& service, const std::string& prefix,
         const std::string& shown) {
    service.Log(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG,
                "Http Client " + prefix + shown);
}

bool isData(curl_infotype type) {
    return type == CURLINFO_DATA_IN || type == CURLINFO_DATA_OUT || type == CURLINFO_SSL_DATA_IN ||
           type == CURLINFO_SSL_DATA_OUT;
}

}  // namespace

extern "C" int onDebug(CURL* handle, curl_infotype type, char* data, size_t size,
                       void* logService) {
    if (data == nullptr || size == 0 || logService == nullptr) {
        return 0;
    }
    try {
        const auto prefix = infoTypePrefixes.find(type);
        if (prefix == infoTypePrefixes.end()) {
            return 0;
        }
        std::string text(data, size);
        const bool complete = text.back() == '\n';
        if (complete) {
            text.pop_back();
        }
        log(*static_cast<cppmicroservices::logservice::LogService*>(logService), prefix->second,
            shownText(handle, type, text, complete));
    } catch (...) {
        // Tracing must never end a transfer.
    }
    return 0;
}

extern "C" int onTrace(CURL* handle, curl_infotype type, char* data, size_t size, void* target) {
    if (data == nullptr || size == 0 || target == nullptr) {
        return 0;
    }
    try {
        const TraceTarget& to = *static_cast<const TraceTarget*>(target);
        const auto prefix = infoTypePrefixes.find(type);
        if (prefix == infoTypePrefixes.end()) {
            return 0;
        }
        std::string text(data, size);
        const bool complete = text.back() == '\n';
        if (complete) {
            text.pop_back();
        }
        // Once for both: a head's redaction carries its state from piece to piece.
        const std::string shown = shownText(handle, type, text, complete);
        if (to.log != nullptr) {
            try {
                log(*to.log, prefix->second, shown);
            } catch (...) {
                // The observer still gets its piece.
            }
        }
        if (to.observer) {
            const auto kind = static_cast<TraceKind>(static_cast<int>(type));
            if (isData(type)) {
                to.observer(kind, std::string_view(data, size));
            } else {
                to.observer(kind, complete ? shown + '\n' : shown);
            }
        }
    } catch (...) {
        // Tracing must never end a transfer.
    }
    return 0;
}

}  // namespace foundation::httpclient_core::curl
