#include "httpc/output/WriteOut.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

namespace httpc {

namespace {

std::string formatSeconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
    return buffer;
}

std::string formatHttpCode(int code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%03d", code);
    return buffer;
}

// How a variable shows in %{json}: a string (null when absent), a number or a time.
enum class Kind { Text, Number, Seconds };

struct Value {
    Kind kind = Kind::Text;
    std::optional<std::string> text;
};

Value text(std::optional<std::string> value) {
    return {Kind::Text, std::move(value)};
}

// An empty text is absent: curl has no value for it then.
Value textOrNull(const std::string& value) {
    return {Kind::Text, value.empty() ? std::nullopt : std::optional<std::string>(value)};
}

template <typename Integer>
Value number(Integer value) {
    return {Kind::Number, std::to_string(value)};
}

Value seconds(double value) {
    return {Kind::Seconds, formatSeconds(value)};
}

using Getter = Value (*)(const TransferResult&);

struct Variable {
    std::string_view name;
    Getter get;
};

// In curl's order, which is also the order of %{json}'s keys.
const Variable variables[] = {
    {"content_type", [](const TransferResult& r) { return text(r.contentType); }},
    {"errormsg", [](const TransferResult& r) { return textOrNull(r.errorMessage); }},
    {"exitcode", [](const TransferResult& r) { return number(r.exitCode); }},
    {"filename_effective", [](const TransferResult& r) { return textOrNull(r.fileName); }},
    {"http_code", [](const TransferResult& r) { return number(r.httpCode); }},
    {"http_connect", [](const TransferResult& r) { return number(r.httpConnect); }},
    {"http_version", [](const TransferResult& r) { return text(r.httpVersion); }},
    {"local_ip", [](const TransferResult& r) { return text(r.localIp); }},
    {"local_port", [](const TransferResult& r) { return number(r.localPort); }},
    {"method", [](const TransferResult& r) { return text(r.method); }},
    {"num_connects", [](const TransferResult& r) { return number(r.numConnects); }},
    {"num_headers", [](const TransferResult& r) { return number(r.headers.size()); }},
    {"num_redirects", [](const TransferResult& r) { return number(r.numRedirects); }},
    {"redirect_url", [](const TransferResult& r) { return text(r.redirectUrl); }},
    {"referer", [](const TransferResult& r) { return text(r.referer); }},
    {"remote_ip", [](const TransferResult& r) { return text(r.remoteIp); }},
    {"remote_port", [](const TransferResult& r) { return number(r.remotePort); }},
    {"response_code", [](const TransferResult& r) { return number(r.httpCode); }},
    {"scheme", [](const TransferResult& r) { return text(r.scheme); }},
    {"size_download", [](const TransferResult& r) { return number(r.sizeDownload); }},
    {"size_header", [](const TransferResult& r) { return number(r.sizeHeader); }},
    {"size_request", [](const TransferResult& r) { return number(r.sizeRequest); }},
    {"size_upload", [](const TransferResult& r) { return number(r.sizeUpload); }},
    {"speed_download", [](const TransferResult& r) { return number(r.speedDownload); }},
    {"speed_upload", [](const TransferResult& r) { return number(r.speedUpload); }},
    {"time_appconnect", [](const TransferResult& r) { return seconds(r.timeAppConnect); }},
    {"time_connect", [](const TransferResult& r) { return seconds(r.timeConnect); }},
    {"time_namelookup", [](const TransferResult& r) { return seconds(r.timeNameLookup); }},
    {"time_starttransfer", [](const TransferResult& r) { return seconds(r.timeStartTransfer); }},
    {"time_total", [](const TransferResult& r) { return seconds(r.timeTotalSeconds); }},
    {"url", [](const TransferResult& r) { return text(r.url); }},
    {"url_effective", [](const TransferResult& r) { return text(r.effectiveUrl); }},
    {"urlnum", [](const TransferResult& r) { return number(r.urlNumber); }},
};

const Variable* findVariable(std::string_view name) {
    const auto it = std::find_if(std::begin(variables), std::end(variables),
                                 [name](const Variable& v) { return v.name == name; });
    return it == std::end(variables) ? nullptr : &*it;
}

std::string jsonString(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string json(const TransferResult& result) {
    std::string out = "{";
    for (const auto& variable : variables) {
        const Value value = variable.get(result);
        out += jsonString(variable.name) + ":";
        if (value.kind != Kind::Text) {
            out += *value.text;
        } else {
            out += value.text ? jsonString(*value.text) : "null";
        }
        out += ",";
    }
    return out + "\"curl_version\":" + jsonString(curl_version()) + "}";
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The values of the named header, joined by ", " when it came more than once.
std::string headerValue(const TransferResult& result, std::string_view name) {
    std::string value;
    bool found = false;
    for (const auto& [headerName, headerValue] : result.headers) {
        if (sameName(headerName, name)) {
            value += (found ? ", " : "") + headerValue;
            found = true;
        }
    }
    return value;
}

// Every header, named in lower case, with the list of its values in order of arrival.
std::string headerJson(const TransferResult& result) {
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
    for (const auto& [name, value] : result.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const auto& field) { return field.first == lower; });
        if (it == fields.end()) {
            fields.push_back({lower, {value}});
        } else {
            it->second.push_back(value);
        }
    }
    std::string out = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += (i == 0 ? "" : ",\n") + jsonString(fields[i].first) + ":[";
        for (std::size_t k = 0; k < fields[i].second.size(); ++k) {
            out += (k == 0 ? "" : ",") + jsonString(fields[i].second[k]);
        }
        out += "]";
    }
    return out + "\n}";
}

}  // namespace

WriteOutText expandWriteOut(const std::string& format, const TransferResult& result) {
    WriteOutText text;
    std::string* target = &text.out;
    std::string warnings;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            *target += '%';
            ++i;
        } else if (c == '%' && format.compare(i, 8, "%header{") == 0) {
            const auto close = format.find('}', i + 8);
            if (close == std::string::npos) {
                *target += format.substr(i);
                break;
            }
            *target += headerValue(result, std::string_view(format).substr(i + 8, close - i - 8));
            i = close;
        } else if (c == '%' && i + 1 < format.size() && format[i + 1] == '{') {
            const auto close = format.find('}', i + 2);
            if (close == std::string::npos) {
                *target += format.substr(i);
                break;
            }
            const std::string name = format.substr(i + 2, close - i - 2);
            i = close;
            if (name == "stdout") {
                target = &text.out;
            } else if (name == "stderr") {
                target = &text.err;
            } else if (name == "onerror") {
                // The rest of the format is for failed transfers only.
                if (result.exitCode == 0) {
                    break;
                }
            } else if (name == "json") {
                *target += json(result);
            } else if (name == "header_json") {
                *target += headerJson(result);
            } else if (name == "http_code" || name == "response_code") {
                *target += formatHttpCode(result.httpCode);
            } else if (name == "http_connect") {
                *target += formatHttpCode(result.httpConnect);
            } else if (const Variable* variable = findVariable(name)) {
                *target += variable->get(result).text.value_or("");
            } else {
                warnings += "httpc: unknown --write-out variable: '" + name + "'\n";
            }
        } else if (c == '\\' && i + 1 < format.size()) {
            const char e = format[i + 1];
            const char replacement = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            if (e == 'n' || e == 'r' || e == 't' || e == '\\') {
                *target += replacement;
                ++i;
            } else {
                *target += c;
            }
        } else {
            *target += c;
        }
    }
    text.err += warnings;
    return text;
}

}  // namespace httpc
