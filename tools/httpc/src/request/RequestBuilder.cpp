#include "httpc/request/RequestBuilder.hpp"

#include "httpc/cli/ConnectTo.hpp"
#include "httpc/output/ExitCodes.hpp"
#include "httpc/request/FdSource.hpp"
#include "httpc/request/FormBody.hpp"
#include "httpc/request/InputFile.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace httpc {

namespace {

using foundation::httpclient_core::HttpHeaders;
using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;

[[noreturn]] void failRead(const std::string& file, const std::string& why = {}) {
    throw TransferError(exitcode::READ_ERROR,
                        "Failed to open/read local data from file/application: " + file +
                            (why.empty() ? std::string() : ": " + why));
}

// A file read whole for the request's data: what cannot be read fails the transfer (exit 26),
// as does one over the bound, which says so.
std::string readFile(const std::string& file, const fl::filesystem::Waiting& waiting) {
    try {
        return readInputFile(file, MAX_DATA_FILE_SIZE, waiting);
    } catch (const fl::filesystem::FileError& failure) {
        failRead(file == "-" ? "standard input" : file,
                 failure.code() == std::errc::file_too_large ? failure.reason() : std::string());
    }
}

// Every byte but the unreserved ones as %XX; a space as "+" where asked (form data).
std::string percentEncode(std::string_view text, bool spaceAsPlus) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else if (c == ' ' && spaceAsPlus) {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0f];
        }
    }
    return encoded;
}

// As libcurl writes a query it appends to a URL: the hex digits of its escapes in lower case.
std::string lowerCaseEscapes(std::string query) {
    for (std::size_t at = query.find('%'); at != std::string::npos && at + 2 < query.size();
         at = query.find('%', at + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(query[at + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(query[at + 2])) != 0) {
            for (std::size_t digit = at + 1; digit < at + 3; ++digit) {
                query[digit] =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(query[digit])));
            }
        }
    }
    return query;
}

// curl's --data-urlencode forms: the first "=" splits off a name (an empty one is dropped);
// without one, the first "@" splits off a name and reads the content from the file. A file
// that cannot be read fails the transfer (exit 26), or with missingFileIsEmpty (as curl's
// --url-query does) makes the whole part empty.
std::string urlEncodedPart(const std::string& value, const fl::filesystem::Waiting& waiting,
                           bool missingFileIsEmpty = false) {
    auto split = value.find('=');
    const bool fromFile = split == std::string::npos && value.find('@') != std::string::npos;
    if (fromFile) {
        split = value.find('@');
    }
    const std::string name = split == std::string::npos ? std::string() : value.substr(0, split);
    const std::string rest = split == std::string::npos ? value : value.substr(split + 1);
    std::string content = rest;
    if (fromFile) {
        try {
            content = readFile(rest, waiting);
        } catch (const TransferError&) {
            if (!missingFileIsEmpty) {
                throw;
            }
            return {};
        }
    }
    const std::string encoded = percentEncode(content, true);
    return name.empty() ? encoded : name + "=" + encoded;
}

std::string dataPartText(const DataPart& part, const fl::filesystem::Waiting& waiting) {
    if (part.kind == DataPart::Kind::UrlEncoded) {
        return urlEncodedPart(part.value, waiting);
    }
    if (!part.isFile()) {
        return part.value;
    }
    std::string data = readFile(part.fileName(), waiting);
    if (part.kind == DataPart::Kind::Ascii) {
        data.erase(
            std::remove_if(data.begin(), data.end(), [](char c) { return c == '\r' || c == '\n'; }),
            data.end());
    }
    return data;
}

bool isStreamable(const DataPart& part) {
    return (part.kind == DataPart::Kind::Binary || part.kind == DataPart::Kind::Json) &&
           part.isFile();
}

// Standard input as the body, read while the request is sent: with a Content-Length when it is
// a plain file (then it can also be sent again), chunked from a pipe. Returns the size if known.
std::optional<std::uintmax_t> setSourceBody(HttpRequest& request, std::unique_ptr<FdSource> body) {
    const auto size = body->remainingSize();
    auto& headers = request.getHeaders();
    if (size && !headers.hasHeader(HttpHeaders::CONTENT_LENGTH) &&
        !headers.hasHeader(HttpHeaders::TRANSFER_ENCODING)) {
        headers.addHeader(std::string(HttpHeaders::CONTENT_LENGTH), std::to_string(*size));
    }
    request.setRequestBody(std::move(body));
    return size;
}

std::optional<std::uintmax_t> setStdinBody(HttpRequest& request,
                                           const fl::filesystem::Waiting& waiting) {
    return setSourceBody(request, std::make_unique<FdSource>(STDIN_FILENO, waiting));
}

// A named file streamed as the body: a plain file with its length (and able to be sent again),
// a FIFO or a device chunked as it comes, like a pipe on standard input.
std::optional<std::uintmax_t> setStreamedBody(HttpRequest& request, const std::string& file,
                                              const fl::filesystem::Waiting& waiting) {
    fl::filesystem::OpenedFile opened;
    try {
        opened = fl::filesystem::openNamedFileForReading(file, waiting);
    } catch (const fl::filesystem::FileError&) {
        failRead(file);
    }
    return setSourceBody(request, std::make_unique<FdSource>(std::move(opened.fd), file, waiting));
}

// The data of every part, joined as curl joins it: by "&", except before a --json part.
std::string joinedData(const Options& options, const fl::filesystem::Waiting& waiting) {
    std::string data;
    for (const auto& part : options.data) {
        if (&part != &options.data.front() && part.kind != DataPart::Kind::Json) {
            data += '&';
        }
        data += dataPartText(part, waiting);
    }
    return data;
}

bool hasJson(const Options& options) {
    return std::any_of(options.data.begin(), options.data.end(),
                       [](const DataPart& part) { return part.kind == DataPart::Kind::Json; });
}

// As curl's own headers, which a -H of that name replaces or, as "Name:", removes.
void addUnlessNamed(HttpHeaders& headers, const std::vector<std::string>& removed,
                    std::string_view name, const std::string& value) {
    const bool isRemoved = std::any_of(removed.begin(), removed.end(), [&](const std::string& r) {
        return HttpHeaders::namesEqual(r, name);
    });
    if (!isRemoved && !headers.hasHeader(name)) {
        headers.addHeader(std::string(name), value);
    }
}

// The URL with the data appended to its query (-G); a fragment is not sent anyway.
std::string withQuery(const std::string& url, const std::string& data) {
    std::string base = url.substr(0, url.find('#'));
    if (data.empty()) {
        return base;
    }
    return base + (base.find('?') == std::string::npos ? "?" : "&") + lowerCaseEscapes(data);
}

// Where the URL's authority begins and ends (a URL without a scheme starts with it).
std::pair<std::size_t, std::size_t> authorityOf(const std::string& url) {
    const auto schemeEnd = url.find("://");
    const auto start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const auto end = url.find_first_of("/?#", start);
    return {start, end == std::string::npos ? url.size() : end};
}

// curl's --url-query: the parts joined by "&" (an empty one too), after the URL's query if it
// has one; the URL gets a "/" path if it has none, and loses its fragment, as curl's URL
// parser writes it.
std::string withUrlQuery(const std::string& url, const std::vector<std::string>& parts,
                         const fl::filesystem::Waiting& waiting) {
    std::string query;
    for (const auto& part : parts) {
        if (&part != &parts.front()) {
            query += '&';
        }
        query += !part.empty() && part.front() == '+' ? part.substr(1)
                                                      : urlEncodedPart(part, waiting, true);
    }
    std::string base = url.substr(0, url.find('#'));
    const auto authorityEnd = authorityOf(base).second;
    if (authorityEnd == base.size() || base[authorityEnd] != '/') {
        base.insert(authorityEnd, "/");
    }
    const auto mark = base.find('?');
    const std::string existing = mark == std::string::npos ? std::string() : base.substr(mark + 1);
    std::string path = base.substr(0, mark);
    if (existing.empty() && query.empty()) {
        return path;
    }
    query = lowerCaseEscapes(std::move(query));
    return path + "?" + (existing.empty() ? query : existing + "&" + query);
}

// The URL with -u's credentials as its user information, in place of any it had.
std::string withCredentials(const std::string& url, const std::string& user) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return url;
    }
    const auto start = schemeEnd + 3;
    const auto authorityEnd = url.find_first_of("/?#", start);
    const auto at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
    const auto hostStart = at == std::string::npos || at < start ? start : at + 1;
    const auto colon = user.find(':');
    std::string userInfo = percentEncode(user.substr(0, colon), false);
    if (colon != std::string::npos) {
        userInfo += ":" + percentEncode(user.substr(colon + 1), false);
    }
    return url.substr(0, start) + userInfo + "@" + url.substr(hostStart);
}

std::uintmax_t setBody(HttpRequest& request, std::string data) {
    const auto size = data.size();
    request.setRequestBody(std::move(data));
    return size;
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

HttpMethod methodFor(const Options& options, const std::optional<std::string>& upload) {
    if (options.method) {
        return *options.method;
    }
    if (options.headOnly) {
        return HttpMethod::HEAD;
    }
    if (upload) {
        return HttpMethod::PUT;
    }
    if (!options.form.empty()) {
        return HttpMethod::POST;
    }
    return options.data.empty() || options.dataInQuery ? HttpMethod::GET : HttpMethod::POST;
}

std::string requestUrl(const std::optional<std::string>& upload, const std::string& url) {
    if (!upload || *upload == "-") {
        return url;
    }
    const auto path = pathOf(url);
    const bool endsInSlash = !path.empty() && path.back() == '/';
    const bool noPath = path.empty() && url.find_first_of("?#") == std::string::npos;
    if (!endsInSlash && !noPath) {
        return url;
    }
    // As curl: the name percent-encoded, its escapes in lower case as libcurl's URL parser
    // writes them.
    const auto name = std::filesystem::path(*upload).filename().string();
    return url + (noPath ? "/" : "") + lowerCaseEscapes(percentEncode(name, false));
}

HttpRequest buildRequest(const Options& options, const std::string& url,
                         const std::optional<std::string>& upload, std::string* shownUrl,
                         const fl::filesystem::Waiting& waiting) {
    HttpHeaders headers;
    std::vector<std::string> removed;
    // As curl: a form's -H Content-Type is the body's type, given the body's boundary.
    std::string formType = "multipart/form-data";
    for (const auto& [name, value] : options.headers) {
        if (value && !options.form.empty() &&
            HttpHeaders::namesEqual(name, HttpHeaders::CONTENT_TYPE) && !value->empty()) {
            formType = *value;
        } else if (value) {
            headers.addHeader(name, *value);
        } else {
            removed.push_back(name);
        }
    }
    for (const std::string& rule : options.connectTo) {
        static_cast<void>(connectToRule(rule));
    }
    if (options.disallowUsernameInUrl) {
        const auto [start, end] = authorityOf(url);
        if (url.find('@', start) < end) {
            throw TransferError(exitcode::LOGIN_DENIED, "Login denied");
        }
    }
    std::string target = requestUrl(upload, url);
    if (!options.urlQueries.empty()) {
        target = withUrlQuery(target, options.urlQueries, waiting);
    }
    const bool dataInQuery = options.dataInQuery && !options.data.empty();
    if (dataInQuery) {
        target = withQuery(target, joinedData(options, waiting));
    }
    if (shownUrl != nullptr) {
        *shownUrl = target;
    }
    if (options.user) {
        // The client sends them as the configured methods say (Basic at once, as curl), only
        // to the URL's host unless --location-trusted; a -H Authorization wins.
        target = withCredentials(target, *options.user);
    }

    HttpRequest request = methodFor(options, upload) == HttpMethod::OTHER
                              ? HttpRequest(options.customMethod, target, std::move(headers))
                              : HttpRequest(methodFor(options, upload), target, std::move(headers));
    if (options.oauth2Bearer && !request.getHeaders().hasHeader("Authorization") &&
        std::find_if(removed.begin(), removed.end(), [](const std::string& name) {
            return HttpHeaders::namesEqual(name, "Authorization");
        }) == removed.end()) {
        // As curl: after Host, to the URL's host only unless --location-trusted; a -H
        // Authorization, also one that removes it, wins.
        request.setBearerToken(*options.oauth2Bearer);
    }
    for (std::string& name : removed) {
        request.removeDefaultHeader(name);
    }
    request.setConnectHeadSuppressed(options.suppressConnectHeaders);
    if (options.requestTarget) {
        request.setRequestTarget(*options.requestTarget);
    }
    if (!options.proxyHeaders.empty()) {
        HttpHeaders proxyHeaders;
        for (const auto& [name, value] : options.proxyHeaders) {
            if (value) {
                proxyHeaders.addHeader(name, *value);
            } else {
                request.removeDefaultProxyHeader(name);
            }
        }
        request.setProxyHeaders(std::move(proxyHeaders));
    }
    if (options.cookie) {
        // As curl: to every host, joined with the jar's cookies; a -H Cookie replaces it.
        request.setCookieString(*options.cookie);
    }
    if (options.timeCondition != foundation::httpclient_core::TimeCondition::None) {
        request.setTimeCondition(options.timeCondition, options.conditionTime);
    }

    std::optional<std::uintmax_t> bodySize;
    if (!options.form.empty()) {
        auto body = std::make_unique<FormBody>(options.form, waiting, options.formEscape, formType);
        auto& requestHeaders = request.getHeaders();
        addUnlessNamed(requestHeaders, removed, HttpHeaders::CONTENT_TYPE, body->contentType());
        addUnlessNamed(requestHeaders, removed, HttpHeaders::CONTENT_LENGTH,
                       std::to_string(body->size()));
        bodySize = body->size();
        request.setRequestBody(std::move(body));
    } else if (upload) {
        if (*upload == "-") {
            // As curl: chunked, whatever standard input is, since it is read as it comes.
            request.setRequestBody(std::make_unique<FdSource>(STDIN_FILENO, waiting));
            bodySize.reset();
        } else {
            bodySize = setStreamedBody(request, *upload, waiting);
            // -C with -T: the rest of an upload the server has part of; "-C -" sends the whole
            // file, saying which part it is, as curl does.
            if (bodySize && options.resumeFromFileSize) {
                request.setUploadResumeOffset(HttpRequest::UNKNOWN_PART);
            } else if (bodySize && options.resumeFrom && *options.resumeFrom > 0) {
                request.setUploadResumeOffset(std::min<std::int64_t>(
                    *options.resumeFrom, static_cast<std::int64_t>(*bodySize)));
            }
        }
    } else if (!options.data.empty() && !dataInQuery) {
        auto& requestHeaders = request.getHeaders();
        if (hasJson(options)) {
            addUnlessNamed(requestHeaders, removed, HttpHeaders::CONTENT_TYPE, "application/json");
            addUnlessNamed(requestHeaders, removed, "Accept", "application/json");
        } else {
            addUnlessNamed(requestHeaders, removed, HttpHeaders::CONTENT_TYPE,
                           "application/x-www-form-urlencoded");
        }
        const DataPart& first = options.data.front();
        if (options.data.size() == 1 && isStreamable(first) && first.fileName() == "-") {
            bodySize = setStdinBody(request, waiting);
        } else if (options.data.size() == 1 && isStreamable(first)) {
            bodySize = setStreamedBody(request, first.fileName(), waiting);
        } else {
            bodySize = setBody(request, joinedData(options, waiting));
        }
    }
    if (options.range) {
        // As libcurl: a request that sends a body says which range of the whole it is.
        auto& requestHeaders = request.getHeaders();
        if (bodySize) {
            addUnlessNamed(requestHeaders, removed, "Content-Range",
                           "bytes " + *options.range + "/" + std::to_string(*bodySize));
        } else {
            addUnlessNamed(requestHeaders, removed, "Range", "bytes=" + *options.range);
        }
    }
    return request;
}

std::string remoteFileName(const std::string& url) {
    const auto path = pathOf(url);
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        throw TransferError(exitcode::WRITE_ERROR, "Remote file name has no length: " + url);
    }
    return name;
}

std::string responseHead(const foundation::httpclient_core::HttpResponse& response) {
    using foundation::httpclient_core::HttpVersion;
    const HttpVersion version = response.hasTransactionReport()
                                    ? response.getTransactionReport().getHttpVersion()
                                    : HttpVersion::Unknown;
    std::ostringstream head;
    if (version == HttpVersion::Http2 || version == HttpVersion::Http3) {
        // These versions carry no reason phrase; curl writes the line with a blank after the
        // code.
        char code[8];
        std::snprintf(code, sizeof code, "%03d", response.getStatusCode());
        head << toString(version) << ' ' << code << " \r\n";
    } else {
        head << (version == HttpVersion::Http1_0 ? "HTTP/1.0 " : "HTTP/1.1 ")
             << response.getStatusCode();
        if (!response.getReasonPhrase().empty()) {
            head << ' ' << response.getReasonPhrase();
        }
        head << "\r\n";
    }
    for (const auto& [name, value] : response.getHeaders()) {
        head << name << ": " << value << "\r\n";
    }
    head << "\r\n";
    return head.str();
}

}  // namespace httpc
