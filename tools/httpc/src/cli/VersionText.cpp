#include "httpc/cli/VersionText.hpp"

#include <curl/curl.h>

#include <string_view>

namespace httpc {

std::string versionText(const std::string& httpcVersion) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string text = "httpc " + httpcVersion + " (" + info->host + ") " + curl_version() + "\n";
    // libcurl knows more protocols than httpc speaks: only HTTP and HTTPS are listed.
    text += "Protocols:";
    for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
        const std::string_view name(*protocol);
        if (name == "http" || name == "https") {
            text += ' ';
            text += name;
        }
    }
    text += "\nFeatures:";
    if (info->age >= CURLVERSION_ELEVENTH && info->feature_names != nullptr) {
        for (const char* const* feature = info->feature_names; *feature != nullptr; ++feature) {
            text += ' ';
            text += *feature;
        }
    }
    text += '\n';
    return text;
}

}  // namespace httpc
