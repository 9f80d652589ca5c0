#pragma once

// What the running libcurl answers where libcurl versions differ, for tests that state the
// behaviour they protect on every version: the tests hold the outcome ("a failure with
// libcurl's code"), these the code. Header only; users link libcurl.
#include <curl/curl.h>

namespace testsupport {

/// Whether the libcurl this process runs with (not the headers it was built with) is at least
/// major.minor.patch.
inline bool libcurlAtLeast(unsigned major, unsigned minor, unsigned patch = 0) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->version_num >= ((major << 16) | (minor << 8) | patch);
}

/// A response header line over CURL_MAX_HTTP_HEADER: CURLE_TOO_LARGE (100, new in 8.6.0), before
/// that CURLE_OUT_OF_MEMORY.
inline int headerTooLargeCode() {
    constexpr int tooLarge = 100;
    return libcurlAtLeast(8, 6) ? tooLarge : CURLE_OUT_OF_MEMORY;
}

/// A CONNECT the proxy answers with a refusal (407): CURLE_COULDNT_CONNECT from 8.20.0, which
/// keeps CURLE_RECV_ERROR for an answer it cannot read; CURLE_RECV_ERROR for both before.
inline int refusedTunnelCode() {
    return libcurlAtLeast(8, 20) ? CURLE_COULDNT_CONNECT : CURLE_RECV_ERROR;
}

}  // namespace testsupport
