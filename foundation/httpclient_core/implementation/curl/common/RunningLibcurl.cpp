#include "curl/common/RunningLibcurl.hpp"

#include <cstring>

namespace foundation::httpclient_core::curl {

RunningLibcurl::RunningLibcurl() noexcept {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr) {
        return;
    }
    versionNumber_ = info->version_num;
    features_ = info->features;
    try {
        version_ = info->version != nullptr ? info->version : "";
    } catch (...) {
        // No memory for the text at start-up: only the user agent misses it.
    }
    // "OpenSSL/3.0.19"; a build with several back ends names them all ("(OpenSSL/3.0) ...").
    openssl_ = info->ssl_version != nullptr && std::strstr(info->ssl_version, "OpenSSL") != nullptr;
}

const RunningLibcurl& RunningLibcurl::get() noexcept {
    static const RunningLibcurl running;
    return running;
}

RunningLibcurl::RequestSize RunningLibcurl::requestSize() const noexcept {
    if (atLeast(8, 8)) {
        return RequestSize::EveryByte;
    }
    return atLeast(8, 7) ? RequestSize::Nothing : RequestSize::Heads;
}

bool RunningLibcurl::sharesTlsSessionsSafely() const noexcept {
    return openssl_ && atLeast(8, 10);
}

}  // namespace foundation::httpclient_core::curl
