#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <string>
#include <vector>

namespace foundation::httpclient_core::curl {

/// Refuses a configuration that libcurl would refuse, or would take to mean something else,
/// before it is stored or used: maxRedirects below -1, a negative idleSpeed, speed limit or
/// connect, transfer or idle time-out, a path (CA file or directory, client certificate and
/// key, cookie file) that is not valid UTF-16 or holds a NUL character, discardSessionCookies
/// without a cookie file, a coding this libcurl
/// cannot undo or an empty list of them, a client key or passphrase without a certificate, a
/// host-address override that is not a plain host, a port and a numeric address (or names a
/// host and port twice), and enumeration values outside their enumeration. The pool sizes are
/// not looked at here: only a client's constructor uses them.
/// @throws std::invalid_argument naming the setting.
void checkConfiguration(const ClientConfiguration& configuration);

/// The content codings this libcurl can undo, as Accept-Encoding names them ("identity" last).
std::vector<std::string> supportedContentEncodings();

/// Refuses pool sizes that cannot work: maxThreads or maxRequestsPerThread of 0, or above
/// ClientConfiguration::MAX_THREADS_LIMIT or MAX_REQUESTS_PER_THREAD_LIMIT (which also keeps
/// their product, the number of easy handles, far from overflowing).
/// @throws std::invalid_argument naming the setting.
void checkPoolSizes(const ClientConfiguration& configuration);

}  // namespace foundation::httpclient_core::curl
