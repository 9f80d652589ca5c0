#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>

namespace foundation::httpclient_core::curl {

/// Refuses a configuration that libcurl would refuse, or would take to mean something else,
/// before it is stored or used: maxRedirects below -1, a negative idleSpeed, a negative
/// connect, transfer or idle time-out, a certificateFile that is not valid UTF-16 or holds a
/// NUL character. The pool sizes are not looked at here: only a client's constructor uses them.
/// @throws std::invalid_argument naming the setting.
void checkConfiguration(const ClientConfiguration& configuration);

}  // namespace foundation::httpclient_core::curl
