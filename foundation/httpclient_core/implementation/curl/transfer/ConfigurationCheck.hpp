#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <cstdint>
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
/// host and port twice), a retry policy with no attempt, a negative delay, budget or
/// maxRetryAfter, a multiplier below 1 or a jitter outside [0, 1], an authentication set that
/// is empty, has unknown bits or names no method this libcurl has, a negative
/// expectContinueTimeout, enumeration values outside their enumeration, and of the connection
/// settings: a connect-to rule whose host or target is no host name or address, a Unix socket
/// path longer than a socket address holds, a network interface with blanks or controls (or
/// nothing after "if!" or "host!"), a TCP keep-alive outside 0 to 32767 s, a TLS maximum below
/// the minimum, a pin that is no base64 SHA-256 digest, a pinning or proxy CA file that is no
/// path, and an awsSigV4 that is not "provider1[:provider2[:region[:service]]]". The pool sizes
/// are
/// not looked at here: only a client's constructor uses them.
/// @throws std::invalid_argument naming the setting.
void checkConfiguration(const ClientConfiguration& configuration);

/// The CURLAUTH_* bits of the methods of the set that this libcurl has; 0 for none.
unsigned long authMethodsOption(AuthMethods methods);

/// The content codings this libcurl can undo, as Accept-Encoding names them ("identity" last).
std::vector<std::string> supportedContentEncodings();

/// maxThreads × maxRequestsPerThread: the most transfers a client runs at once, which is its
/// number of easy handles and each multi handle's connection limit. libcurl takes that limit
/// as a long, so the product must fit one; that also keeps it from wrapping in 64 bits (a
/// wrapped product of 0 would make every request wait for ever) and leaves room to double a
/// handle count below it.
/// @throws std::invalid_argument naming the setting when either is 0 or the product is above
///         the largest long.
long transferCapacity(std::uint64_t maxThreads, std::uint64_t maxRequestsPerThread);

/// Refuses pool sizes that cannot work: those transferCapacity() refuses, and a maxThreads
/// above maxExecutors, the most executors the client's executor pool can ever hold (its
/// room for them could never be made). Nothing else bounds them: no handle, executor or thread
/// is made, and no room for one is reserved, before a request needs it.
/// @throws std::invalid_argument naming the setting.
void checkPoolSizes(const ClientConfiguration& configuration, std::uint64_t maxExecutors);

}  // namespace foundation::httpclient_core::curl
