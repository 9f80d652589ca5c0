#pragma once

#include "detail/Connection.hpp"
#include "detail/ShutdownSignal.hpp"

#include <string>

namespace testsupport::detail {

/// Passes bytes both ways between a client and the target of its tunnel (a proxy's CONNECT, a
/// SOCKS connection) until either side ends or the server stops; pending is what the client
/// sent ahead, already read.
/// @throws ConnectionClosed when a side fails.
void relay(Connection& client, const std::string& pending, Connection& target,
           const ShutdownSignal& stop);

}  // namespace testsupport::detail
