/*
 * Drives a libcurl easy handle for the tests. Options chained through set() and header() stay on
 * the handle across transfers, while perform() sets its own options again each time, overriding a
 * test's values for the same ones. It blocks until the transfer ends and reports failures in the
 * result's code and error instead of throwing.
 */
#pragma once

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport::smoke {

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

/// What one raw libcurl transfer produced.
struct CurlResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    // Holds one of libcurl's CURL_HTTP_VERSION_ constants, not a printable version.
    long httpVersion = 0;
    // Separate from status, because a tunnel has two answers: the proxy's to CONNECT and the
    // origin's to the request.
    long proxyConnectStatus = 0;
    long redirects = 0;
    std::string body;
    std::string headers;
    std::string error;
};

/// One reusable libcurl easy handle (so consecutive performs may reuse a connection).
class CurlRequest {
public:
    CurlRequest() : handle_(curl_easy_init()) {
        if (!handle_) {
            throw std::runtime_error("curl_easy_init failed");
        }
    }

    CURL* get() const noexcept { return handle_.get(); }

    // The value goes through a C variadic call without conversion, so its type must be exactly
    // what the option expects: 1L, not 1.
    template <typename T>
    CurlRequest& set(CURLoption option, T value) {
        curl_easy_setopt(handle_.get(), option, value);
        return *this;
    }
    // libcurl copies most string options, so the text may go away afterwards. CURLOPT_POSTFIELDS
    // is an exception that keeps the pointer.
    CurlRequest& set(CURLoption option, const std::string& value) {
        return set(option, value.c_str());
    }
    CurlRequest& header(const std::string& line) {
        // The list is released first because appending returns the same head, which reset() would
        // otherwise free. libcurl does not copy the list, so headers_ has to keep it alive for
        // later transfers.
        headers_.reset(curl_slist_append(headers_.release(), line.c_str()));
        return set(CURLOPT_HTTPHEADER, headers_.get());
    }

    CurlResult perform(const std::string& url) {
        CurlResult result;
        // libcurl keeps a pointer to this stack array, so the text is copied out and the option
        // cleared before returning.
        char error[CURL_ERROR_SIZE] = {};
        set(CURLOPT_URL, url);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_TIMEOUT_MS, 30000L);
        set(CURLOPT_ERRORBUFFER, error);
        set(CURLOPT_WRITEFUNCTION, &append);
        set(CURLOPT_WRITEDATA, &result.body);
        set(CURLOPT_HEADERFUNCTION, &append);
        set(CURLOPT_HEADERDATA, &result.headers);
        result.code = curl_easy_perform(handle_.get());
        curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &result.status);
        curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_VERSION, &result.httpVersion);
        curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_CONNECTCODE, &result.proxyConnectStatus);
        curl_easy_getinfo(handle_.get(), CURLINFO_REDIRECT_COUNT, &result.redirects);
        result.error = error;
        set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
        return result;
    }

private:
    // No exception may unwind through libcurl's C code. Returning fewer bytes than were delivered
    // makes it abort the transfer with a write error instead.
    static size_t append(char* data, size_t size, size_t count, void* target) {
        try {
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        } catch (...) {
            return 0;
        }
    }

    std::unique_ptr<CURL, EasyDeleter> handle_;
    std::unique_ptr<curl_slist, SlistDeleter> headers_;
};

}  // namespace testsupport::smoke
