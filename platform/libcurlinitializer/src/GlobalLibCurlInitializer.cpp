#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>

namespace foundation::httpclient_core::libcurlinitializer {

namespace {

// curl_global_init and curl_global_cleanup are not thread-safe and must pair up; the count
// and the calls happen under one lock.
std::mutex& initMutex() {
    static std::mutex mutex;
    return mutex;
}
std::size_t instances = 0;

}  // namespace

GlobalLibCurlInitializer::GlobalLibCurlInitializer() {
    std::lock_guard<std::mutex> lock(initMutex());
    if (instances == 0) {
        const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            throw std::runtime_error(std::string("curl_global_init failed: ") +
                                     curl_easy_strerror(code));
        }
    }
    ++instances;
}

GlobalLibCurlInitializer::~GlobalLibCurlInitializer() {
    std::lock_guard<std::mutex> lock(initMutex());
    if (--instances == 0) {
        curl_global_cleanup();
    }
}

}  // namespace foundation::httpclient_core::libcurlinitializer
