#include "httpc/WriteOut.hpp"

#include <cstdio>

namespace httpc {

namespace {

// Six decimals, so 1.5 becomes "1.500000". %{json} prints the same digits without quotes.
std::string formatSeconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
    return buffer;
}

// Pads to three digits, so a code of 0 prints as "000". Only the plain variables use this: JSON
// does not allow leading zeros in numbers, and there the table's number() gives 0.
std::string formatHttpCode(int code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%03d", code);
    return buffer;
}

// False when the name is not a variable.
bool expandVariable(const std::string& name, const TransferResult& r, std::string& text) {
    if (name == "http_code" || name == "response_code") {
        text = formatHttpCode(r.httpCode);
    } else if (name == "url_effective") {
        text = r.effectiveUrl;
    } else if (name == "url") {
        text = r.url;
    } else if (name == "num_redirects") {
        text = std::to_string(r.numRedirects);
    } else if (name == "method") {
        text = r.method;
    } else if (name == "content_type") {
        text = r.contentType;
    } else if (name == "filename_effective") {
        text = r.fileName;
    } else if (name == "size_download") {
        text = std::to_string(r.sizeDownload);
    } else if (name == "time_total") {
        text = formatSeconds(r.timeTotalSeconds);
    } else if (name == "exitcode") {
        text = std::to_string(r.exitCode);
    } else if (name == "errormsg") {
        text = r.errorMessage;
    } else {
        return false;
    }
    return true;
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
        } else if (c == '%' && i + 1 < format.size() && format[i + 1] == '{') {
            const auto close = format.find('}', i + 2);
            if (close == std::string::npos) {
                *target += format.substr(i);
                break;
            }
            const std::string name = format.substr(i + 2, close - i - 2);
            i = close;
            std::string value;
            if (name == "stdout") {
                target = &text.out;
            } else if (name == "stderr") {
                target = &text.err;
            } else if (expandVariable(name, result, value)) {
                *target += value;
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
