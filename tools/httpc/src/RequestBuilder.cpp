#include "httpc/RequestBuilder.hpp"

#include "httpc/ExitCodes.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

namespace httpc {

namespace {

using foundation::httpclient_core::HttpHeaders;
using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;

[[noreturn]] void failRead(const std::string& file) {
    throw TransferError(exitcode::readError,
                        "Failed to open/read local data from file/application: " + file);
}

std::string readAll(std::istream& in, const std::string& file) {
    // The buffer iterators take the bytes as they are, without skipping white space as formatted
    // input would, so binary data keeps its length.
    std::string data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (in.bad()) {
        failRead(file);
    }
    return data;
}

std::string readFile(const std::string& file) {
    if (file == "-") {
        return readAll(std::cin, "standard input");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        failRead(file);
    }
    return readAll(in, file);
}

// The file opened for streaming, and its size for the Content-Length.
std::unique_ptr<std::istream> openForStreaming(const std::string& file, std::uintmax_t& size) {
    auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
    std::error_code error;
    // The error_code overload does not throw, so a size that cannot be told ends in the same
    // TransferError as a file that cannot be opened.
    size = std::filesystem::file_size(file, error);
    if (!*in || error) {
        failRead(file);
    }
    return in;
}

std::string dataPartText(const DataPart& part) {
    if (!part.isFile()) {
        return part.value;
    }
    std::string data = readFile(part.fileName());
    if (part.kind == DataPart::Kind::Ascii) {
        data.erase(
            std::remove_if(data.begin(), data.end(), [](char c) { return c == '\r' || c == '\n'; }),
            data.end());
    }
    return data;
}

bool isStreamable(const DataPart& part) {
    return part.kind == DataPart::Kind::Binary && part.isFile() && part.fileName() != "-";
}

void setStreamedBody(HttpRequest& request, const std::string& file) {
    std::uintmax_t size = 0;
    auto body = openForStreaming(file, size);
    auto& headers = request.getHeaders();
    if (!headers.hasHeader(HttpHeaders::CONTENT_LENGTH) &&
        !headers.hasHeader(HttpHeaders::TRANSFER_ENCODING)) {
        headers.addHeader(std::string(HttpHeaders::CONTENT_LENGTH), std::to_string(size));
    }
    request.setRequestBody(std::move(body));
}

std::string pathOf(const std::string& url) {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const auto slash = url.find('/', start);
    if (slash == std::string::npos) {
        return {};
    }
    const auto end = url.find_first_of("?#", slash);
    return url.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

}  // namespace

HttpMethod methodFor(const Options& options) {
    if (options.method) {
        return *options.method;
    }
    if (options.headOnly) {
        return HttpMethod::HEAD;
    }
    if (options.uploadFile) {
        return HttpMethod::PUT;
    }
    return options.data.empty() ? HttpMethod::GET : HttpMethod::POST;
}

std::string requestUrl(const Options& options, const std::string& url) {
    if (!options.uploadFile || *options.uploadFile == "-") {
        return url;
    }
    const auto path = pathOf(url);
    const bool endsInSlash = !path.empty() && path.back() == '/';
    const bool noPath = path.empty() && url.find_first_of("?#") == std::string::npos;
    if (!endsInSlash && !noPath) {
        return url;
    }
    const auto name = std::filesystem::path(*options.uploadFile).filename().string();
    return url + (noPath ? "/" : "") + name;
}

HttpRequest buildRequest(const Options& options, const std::string& url) {
    HttpHeaders headers;
    for (const auto& [name, value] : options.headers) {
        headers.addHeader(name, value);
    }
    HttpRequest request(methodFor(options), requestUrl(options, url), std::move(headers));

    if (options.uploadFile) {
        if (*options.uploadFile == "-") {
            request.setRequestBody(readFile("-"));
        } else {
            setStreamedBody(request, *options.uploadFile);
        }
    } else if (!options.data.empty()) {
        auto& requestHeaders = request.getHeaders();
        if (!requestHeaders.hasHeader(HttpHeaders::CONTENT_TYPE)) {
            requestHeaders.addHeader(std::string(HttpHeaders::CONTENT_TYPE),
                                     "application/x-www-form-urlencoded");
        }
        if (options.data.size() == 1 && isStreamable(options.data.front())) {
            setStreamedBody(request, options.data.front().fileName());
        } else {
            std::string body;
            for (const auto& part : options.data) {
                if (&part != &options.data.front()) {
                    body += '&';
                }
                body += dataPartText(part);
            }
            request.setRequestBody(std::move(body));
        }
    }
    return request;
}

std::string remoteFileName(const std::string& url) {
    const auto path = pathOf(url);
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        throw TransferError(exitcode::writeError, "Remote file name has no length: " + url);
    }
    return name;
}

std::string responseHead(const foundation::httpclient_core::HttpResponse& response) {
    std::ostringstream head;
    head << "HTTP/1.1 " << response.getStatusCode();
    if (!response.getReasonPhrase().empty()) {
        head << ' ' << response.getReasonPhrase();
    }
    head << "\r\n";
    for (const auto& [name, value] : response.getHeaders()) {
        head << name << ": " << value << "\r\n";
    }
    head << "\r\n";
    return head.str();
}

}  // namespace httpc
