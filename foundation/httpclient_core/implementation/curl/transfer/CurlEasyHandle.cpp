#include "curl/transfer/CurlEasyHandle.hpp"

#include <cstring>
#include <new>

namespace foundation::httpclient_core::curl {

CurlEasyHandle::CurlEasyHandle() : handle_(curl_easy_init()) {
    if (handle_ == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(errorBuffer_, 0, sizeof errorBuffer_);
    try {
        registerErrorBuffer();
    } catch (...) {
        curl_easy_cleanup(handle_);
        throw;
    }
}

namespace {

// curl_easy_reset forgets the list of cookie files without freeing it (libcurl 7.88): free it
// first. Without a cookie jar in the share this changes nothing; with one, the handle only
// lets go of the shared jar, and the defaults attach it again.
void releaseCookieFiles(CURL* handle) noexcept {
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
}

}  // namespace

CurlEasyHandle::~CurlEasyHandle() {
    releaseCookieFiles(handle_);
    curl_easy_reset(handle_);
    freeHeaderLists();
    curl_easy_cleanup(handle_);
}

std::string CurlEasyHandle::errorText() const {
    return std::string(errorBuffer_, strnlen(errorBuffer_, sizeof errorBuffer_));
}

void CurlEasyHandle::reset() {
    // The reset first: until then libcurl may still point at either list.
    releaseCookieFiles(handle_);
    curl_easy_reset(handle_);
    freeHeaderLists();
    recyclable_ = false;
    defaults_.reset();
    responseHead_ = ResponseHead();
    requestBody_ = RequestBody();
    // A text left from an earlier transfer must never explain a later failure.
    errorBuffer_[0] = '\0';
    registerErrorBuffer();
}

void CurlEasyHandle::recycle() noexcept {
    // Unset before freeing: libcurl must never hold a list that is gone.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // Only the request's own lists: the host-address overrides belong to the defaults, which a
    // recycled handle keeps.
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    curl_slist_free_all(seeOtherHeaders_);
    seeOtherHeaders_ = nullptr;
    responseHead_ = ResponseHead();
    requestBody_ = RequestBody();
    errorBuffer_[0] = '\0';
    recyclable_ = false;
}

void CurlEasyHandle::appendHeader(const char* line) {
    curl_slist* head = curl_slist_append(headers_, line);
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    headers_ = head;
}

void CurlEasyHandle::appendSeeOtherHeader(const std::string& line) {
    curl_slist* head = curl_slist_append(seeOtherHeaders_, line.c_str());
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    seeOtherHeaders_ = head;
}

void CurlEasyHandle::setConnectTo(curl_slist* list) {
    const CURLcode code = curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, list);
    if (code != CURLE_OK) {
        curl_slist_free_all(list);
        throwIfFailed(*this, code);
    }
    curl_slist_free_all(connectTo_);
    connectTo_ = list;
}

void CurlEasyHandle::freeHeaderLists() noexcept {
    curl_slist_free_all(connectTo_);
    connectTo_ = nullptr;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    curl_slist_free_all(seeOtherHeaders_);
    seeOtherHeaders_ = nullptr;
}

void CurlEasyHandle::registerErrorBuffer() {
    throwIfFailed(*this, curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_));
}

}  // namespace foundation::httpclient_core::curl
