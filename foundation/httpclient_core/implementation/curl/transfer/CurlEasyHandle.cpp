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

CurlEasyHandle::~CurlEasyHandle() {
    curl_easy_reset(handle_);
    freeHeaderLists();
    curl_easy_cleanup(handle_);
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
    // The reset first: until then libcurl may still point at either list.
    curl_easy_reset(handle_);
    freeHeaderLists();
    responseHead_ = ResponseHead();
    requestBody_ = RequestBody();
    // A text left from an earlier transfer must never explain a later failure.
    errorBuffer_[0] = '\0';
    registerErrorBuffer();
}

void CurlEasyHandle::appendHeader(const std::string& line) {
    curl_slist* head = curl_slist_append(headers_, line.c_str());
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

void CurlEasyHandle::freeHeaderLists() noexcept {
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    curl_slist_free_all(seeOtherHeaders_);
    seeOtherHeaders_ = nullptr;
}

void CurlEasyHandle::registerErrorBuffer() {
    throwIfFailed(*this, curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_));
}

}  // namespace foundation::httpclient_core::curl
