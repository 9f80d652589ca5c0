#include "curl/transfer/CurlEasyHandle.hpp"

#include "curl/transfer/HstsEngine.hpp"

#include "curl/common/OptionSwitch.hpp"

#include "curl/transfer/TlsMaterial.hpp"

#include <cstring>
#include <new>

namespace foundation::httpclient_core::curl {

CurlEasyHandle::CurlEasyHandle() : handle_(curl_easy_init()) {
    if (!handle_ || faults::failHere(faults::Site::EasyInit)) {
        throw std::bad_alloc();
    }
    std::memset(errorBuffer_, 0, sizeof errorBuffer_);
    registerErrorBuffer();  // a failure cleans the handle up with the member
}

CurlEasyHandle::~CurlEasyHandle() {
    // Until the reset libcurl may point at either header list; the members then go in the
    // order their declaration gives (the handle last).
    curl_easy_reset(handle_.get());
    freeHeaderLists();
}

void throwIfFailed(CurlEasyHandle& handle, CURLcode code) {
    if (code != CURLE_OK) {
        throw CurlRuntimeException(code, handle.errorText());
    }
}

std::string CurlEasyHandle::errorText() const {
    return std::string(errorBuffer_, strnlen(errorBuffer_, sizeof errorBuffer_));
}

void CurlEasyHandle::reset() {
    // The reset first: until then libcurl may still point at either list. The cookie engine
    // stays, with what it holds (cookieEngine_).
    curl_easy_reset(handle_.get());
    freeHeaderLists();
    recyclable_ = false;
    multiplexes_ = false;
    pipeWait_ = false;
    defaults_.reset();
    defaultTlsMaterial_ = nullptr;
    requestTlsMaterial_.reset();
    attempts_ = nullptr;
    defaultConfiguration_ = nullptr;
    traceTarget_ = TraceTarget();
    clearResponseHead();
    requestBody_ = RequestBody();
    policy_ = HandlePolicy();
    // A text left from an earlier transfer must never explain a later failure.
    errorBuffer_[0] = '\0';
    registerErrorBuffer();
}

void CurlEasyHandle::stopPipeWait() {
    if (pipeWait_) {
        setOption(CURLOPT_PIPEWAIT, SWITCH_OFF);
        pipeWait_ = false;
    }
}

void CurlEasyHandle::recycle() noexcept {
    // Unset before freeing: libcurl must never hold a list that is gone.
    // (Unsetting a list is a pointer store; it cannot fail.)
    static_cast<void>(setOptionQuietly(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)));
    // Only the request's own lists: the host-address overrides belong to the defaults, which a
    // recycled handle keeps.
    headers_.reset();
    seeOtherHeaders_.reset();
    clearResponseHead();
    requestBody_ = RequestBody();
    errorBuffer_[0] = '\0';
    recyclable_ = false;
    attempts_ = nullptr;
}

void CurlEasyHandle::clearResponseHead() noexcept {
    // The line buffer keeps its room for the next response on this handle.
    std::string lines = std::move(responseHead_.lines);
    lines.clear();
    responseHead_ = ResponseHead();
    responseHead_.lines = std::move(lines);
}

void CurlEasyHandle::appendHeader(const char* line) {
    // On failure libcurl leaves the list as it was; on success it returns the same head.
    curl_slist* head = curl_slist_append(headers_.get(), line);
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(headers_.release());
    headers_.reset(head);
}

void CurlEasyHandle::appendSeeOtherHeader(const std::string& line) {
    curl_slist* head = curl_slist_append(seeOtherHeaders_.get(), line.c_str());
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(seeOtherHeaders_.release());
    seeOtherHeaders_.reset(head);
}

void CurlEasyHandle::appendProxyHeader(const std::string& line) {
    curl_slist* head = curl_slist_append(proxyHeaders_.get(), line.c_str());
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(proxyHeaders_.release());
    proxyHeaders_.reset(head);
}

void CurlEasyHandle::setConnectTo(curl_slist* list) {
    HeaderList owned(list);
    setOption(CURLOPT_CONNECT_TO, list);
    connectTo_ = std::move(owned);
}

void CurlEasyHandle::freeHeaderLists() noexcept {
    connectTo_.reset();
    headers_.reset();
    seeOtherHeaders_.reset();
    proxyHeaders_.reset();
}

void CurlEasyHandle::registerErrorBuffer() {
    setOption(CURLOPT_ERRORBUFFER, errorBuffer_);
}

}  // namespace foundation::httpclient_core::curl
