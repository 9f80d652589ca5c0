#pragma once

#include <string>

namespace httpc {

/// What --version prints, in curl's layout: "httpc <version> (<host>) <libcurl and its
/// libraries>", then the protocols httpc serves among libcurl's ("Protocols: http https") and
/// libcurl's features ("Features: ...").
std::string versionText(const std::string& httpcVersion);

}  // namespace httpc
