#include "curl/transfer/RequestSetup.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/ResponseCapture.hpp"

#include <fl/filesystem/detail/PathConversion.hpp>

#include <array>
#include <limits>
#include <string>
#include <utility>

namespace foundation::httpclient_core::curl {

namespace {

// The method table: the request line reads exactly this text.
constexpr std::array<const char*, 6> methodNames = {"GET", "POST", "DELETE",
                                                    "PUT", "HEAD", "PATCH"};

// Whether the URL names a user (and so credentials) before its host.
bool hasUserInfo(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return false;
    }
    // One pass over the authority, which ends at the first '/', '?' or '#'.
    for (auto i = scheme + 3; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '@') {
            return true;
        }
        if (c == '/' || c == '?' || c == '#') {
            return false;
        }
    }
    return false;
}

curl_off_t declaredLength(const HttpHeaders& headers) {
    const auto value = headers.getHeader(HttpHeaders::CONTENT_LENGTH);
    if (!value) {
        return -1;
    }
    try {
        std::size_t used = 0;
        const long long length = std::stoll(*value, &used);
        return length >= 0 && used == value->size() ? static_cast<curl_off_t>(length) : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

void applyRequest(CurlEasyHandle& handle, const HttpRequest& request, HttpResponse& response,
                  const std::shared_ptr<httpproxy::ProxySelector>& selector) {
    // Recyclable: a request that sets only what every request sets again (URL, header list,
    // GET, the header, write and read callbacks). Any other option a request sets (its own
    // configuration, credentials, a proxy, another method, a body, progress calls) must leave
    // this false, so that the handle is reset on its return.
    handle.setRecyclable(false);
    bool recyclable = !request.hasClientConfiguration();
    if (request.hasClientConfiguration()) {
        applyConfiguration(handle, request.getClientConfiguration());
    }
    const std::string& url = request.getURL().toAsciiString();
    handle.setOption(CURLOPT_URL, url.c_str());
    if (hasUserInfo(url)) {
        handle.setOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
        recyclable = false;
    }
    if (selector) {
        const std::vector<httpproxy::Proxy> proxies = selector->selectProxies(url);
        const httpproxy::Proxy& proxy =
            proxies.empty() ? httpproxy::Proxy::NO_PROXY : proxies.front();
        recyclable = recyclable && !(proxy != httpproxy::Proxy::NO_PROXY);
        applyProxy(handle, proxy);
    }
    const bool hasBody = request.hasRequestBody();
    applyHeaders(handle, request.getHeaders(), hasBody,
                 framesBodyItself(request.getHttpMethod(), hasBody));
    applyMethod(handle, request.getHttpMethod(), hasBody, request.getHeaders());

    void* responseData = &response;
    // libcurl only reads through these pointers; the request itself is not changed, only its
    // body stream is read and repositioned.
    void* requestData = const_cast<HttpRequest*>(&request);
    handle.setOption(CURLOPT_HEADERFUNCTION, &onHeader);
    handle.responseHead() = ResponseHead{&response, false};
    handle.setOption(CURLOPT_HEADERDATA, static_cast<void*>(&handle.responseHead()));
    handle.setOption(CURLOPT_WRITEFUNCTION, &onWrite);
    handle.setOption(CURLOPT_WRITEDATA, responseData);
    // Also for body-less POST and PUT: libcurl's default read callback would read stdin.
    handle.setOption(CURLOPT_READFUNCTION, &onRead);
    handle.setOption(CURLOPT_READDATA, requestData);
    if (hasBody) {
        handle.setOption(CURLOPT_SEEKFUNCTION, &onSeek);
        handle.setOption(CURLOPT_SEEKDATA, requestData);
    }
    if (request.hasProgressCallback()) {
        handle.setOption(CURLOPT_NOPROGRESS, 0L);
        handle.setOption(CURLOPT_XFERINFOFUNCTION, &onProgress);
        handle.setOption(CURLOPT_XFERINFODATA, requestData);
    }
    handle.setRecyclable(recyclable && request.getHttpMethod() == HttpMethod::GET && !hasBody &&
                         !request.hasProgressCallback());
}

void applyConfiguration(CurlEasyHandle& handle, const ClientConfiguration& configuration) {
    if (configuration.followRedirects()) {
        handle.setOption(CURLOPT_FOLLOWLOCATION, 1L);
        handle.setOption(CURLOPT_MAXREDIRS, configuration.maxRedirects());
    } else {
        handle.setOption(CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (!configuration.certificateFile().empty()) {
        const std::string path = fl::filesystem::detail::make_access_form(
            fl::filesystem::detail::to_filesystem(configuration.certificateFile()));
        handle.setOption(CURLOPT_CAINFO, path.c_str());
        handle.setOption(CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
        handle.setOption(CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
    } else {
        handle.setOption(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    }
    try {
        handle.setOption(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } catch (const CurlRuntimeException&) {
        // Builds without CA-path support refuse the option; there is no path to clear then.
    }
    handle.setOption(CURLOPT_TIMEOUT_MS,
                     static_cast<long>(configuration.transferTimeout().count()));
    handle.setOption(CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(configuration.connectTimeout().count()));
    handle.setOption(CURLOPT_LOW_SPEED_LIMIT, configuration.idleSpeed());
    handle.setOption(CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(configuration.idleTimeout().count() / 1000));
}

void applyMethod(CurlEasyHandle& handle, HttpMethod method, bool hasBody,
                 const HttpHeaders& headers) {
    const auto index = static_cast<int>(method);
    if (index < 0 || index >= static_cast<int>(methodNames.size())) {
        return;
    }
    switch (method) {
        case HttpMethod::GET:
            if (!hasBody) {
                handle.setOption(CURLOPT_HTTPGET, 1L);
                return;
            }
            break;
        case HttpMethod::HEAD:
            handle.setOption(CURLOPT_NOBODY, 1L);
            return;
        case HttpMethod::POST:
            handle.setOption(CURLOPT_POST, 1L);
            handle.setOption(CURLOPT_POSTFIELDSIZE_LARGE,
                             hasBody ? declaredLength(headers) : curl_off_t{0});
            return;
        case HttpMethod::PUT:
            handle.setOption(CURLOPT_UPLOAD, 1L);
            if (hasBody) {
                handle.setOption(CURLOPT_INFILESIZE_LARGE, declaredLength(headers));
            }
            return;
        default:
            break;
    }
    // GET with a body, DELETE and PATCH: libcurl has no method option of its own for them.
    handle.setOption(CURLOPT_CUSTOMREQUEST, methodNames[index]);
    if (hasBody) {
        handle.setOption(CURLOPT_UPLOAD, 1L);
    }
}

void applyProxy(CurlEasyHandle& handle, const httpproxy::Proxy& proxy) {
    if (!(proxy != httpproxy::Proxy::NO_PROXY)) {
        return;
    }
    handle.setOption(CURLOPT_PROXY, proxy.getHost().c_str());
    handle.setOption(CURLOPT_PROXYPORT, static_cast<long>(proxy.getPort()));
    if (proxy.hasCredentials()) {
        handle.setOption(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        handle.setOption(CURLOPT_PROXYUSERNAME, proxy.getCredentials().getUserName().c_str());
        handle.setOption(CURLOPT_PROXYPASSWORD, proxy.getCredentials().getPassword().c_str());
    }
}

bool framesBodyItself(HttpMethod method, bool hasBody) {
    return hasBody && (method == HttpMethod::POST || method == HttpMethod::PUT);
}

void applyHeaders(CurlEasyHandle& handle, const HttpHeaders& headers, bool hasBody,
                  bool libcurlFramesBody) {
    for (const auto& [name, value] : headers) {
        // libcurl writes these itself from the size it was given, and drops them when a
        // redirect turns the request into a GET; a copy in the list would outlive that.
        if (libcurlFramesBody && (HttpHeaders::namesEqual(name, HttpHeaders::CONTENT_LENGTH) ||
                                  (HttpHeaders::namesEqual(name, HttpHeaders::TRANSFER_ENCODING) &&
                                   HttpHeaders::namesEqual(value, "chunked")))) {
            continue;
        }
        handle.appendHeader(name + ": " + value);
    }
    const bool framed = headers.hasHeader(HttpHeaders::TRANSFER_ENCODING) ||
                        headers.hasHeader(HttpHeaders::CONTENT_LENGTH);
    // Suppressing Transfer-Encoding for a body with no framing of its own would send the body
    // unframed: the server would take its bytes for the next request on the connection.
    if (!headers.hasHeader(HttpHeaders::TRANSFER_ENCODING) && !(hasBody && !framed)) {
        handle.appendHeader("Transfer-Encoding:");
    }
    // The suppressing entries are constant texts: nothing to compose per request.
    static constexpr std::pair<std::string_view, const char*> suppressed[] = {
        {HttpHeaders::CONTENT_LENGTH, "Content-Length:"},
        {HttpHeaders::CONTENT_TYPE, "Content-Type:"},
        {"Expect", "Expect:"}};
    for (const auto& [name, line] : suppressed) {
        if (!headers.hasHeader(name)) {
            handle.appendHeader(line);
        }
    }
    handle.setOption(CURLOPT_HTTPHEADER, handle.headers());
}

extern "C" size_t onWrite(char* data, size_t size, size_t count, void* response) {
    try {
        const size_t n = size * count;
        std::iostream& body = static_cast<HttpResponse*>(response)->getResponseBody();
        body.write(data, static_cast<std::streamsize>(n));
        return body.bad() || body.fail() ? 0 : n;
    } catch (...) {
        return 0;
    }
}

extern "C" size_t onRead(char* buffer, size_t size, size_t count, void* request) {
    try {
        const auto& req = *static_cast<const HttpRequest*>(request);
        if (!req.hasRequestBody()) {
            return 0;
        }
        std::istream& body = req.getRequestBody();
        body.read(buffer, static_cast<std::streamsize>(size * count));
        const auto extracted = static_cast<size_t>(body.gcount());
        if (body.eof()) {
            body.clear(body.rdstate() & ~std::ios_base::failbit);
            return extracted;
        }
        if (body.fail() || body.bad()) {
            return std::numeric_limits<size_t>::max();
        }
        return extracted;
    } catch (...) {
        return std::numeric_limits<size_t>::max();
    }
}

extern "C" int onSeek(void* request, curl_off_t offset, int origin) {
    try {
        std::istream& body = static_cast<const HttpRequest*>(request)->getRequestBody();
        const std::ios_base::seekdir dir = origin == SEEK_SET   ? std::ios_base::beg
                                           : origin == SEEK_CUR ? std::ios_base::cur
                                                                : std::ios_base::end;
        body.seekg(static_cast<std::streamoff>(offset), dir);
        return body.rdstate() == std::ios_base::goodbit ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    } catch (...) {
        return CURL_SEEKFUNC_FAIL;
    }
}

extern "C" int onProgress(void* request, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded) {
    try {
        // Called through the request's own callback, never a copy, so its state carries over.
        const ProgressCallback& callback =
            static_cast<const HttpRequest*>(request)->getProgressCallback();
        if (!callback) {
            return 0;
        }
        const TransferProgress progress{downloadTotal, downloaded, uploadTotal, uploaded};
        return callback(progress) == ProgressAction::Abort ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace foundation::httpclient_core::curl
