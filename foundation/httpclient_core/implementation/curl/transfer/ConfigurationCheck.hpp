#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>

namespace foundation::httpclient_core::curl {

/// Refuses a configuration that libcurl would refuse, or would take to mean something else,
/// before it is stored or used: maxRedirects below -1, a negative idleSpeed, a negative
/// connect, transfer or idle time-out, a certificateFile that is not valid UTF-16 or holds a
/// NUL character. The pool sizes are not looked at here: only a client's constructor uses them.
/// @throws std::invalid_argument naming the setting.
void checkConfiguration(const ClientConfiguration& configuration);

/// Refuses pool sizes that cannot work: maxThreads or maxRequestsPerThread of 0, or above
/// ClientConfiguration::MAX_THREADS_LIMIT or MAX_REQUESTS_PER_THREAD_LIMIT (which also keeps
/// their product, the number of easy handles, far from overflowing).
/// @throws std::invalid_argument naming the setting.
void checkPoolSizes(const ClientConfiguration& configuration);

}  // namespace foundation::httpclient_core::curl
