#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <string>

namespace httpc {

/// The rule of a --connect-to value, "HOST1:PORT1:HOST2:PORT2" as libcurl reads it: any field
/// may be empty (any host or port; the request's own host or port), an IPv6 address goes in
/// brackets (the rule holds it without them).
/// @throws TransferError with libcurl's code for a value it cannot read (49) when it is not of
///         that form or a port is no number from 1 to 65535; curl fails each transfer with it.
foundation::httpclient_core::ConnectToRule connectToRule(const std::string& text);

}  // namespace httpc
