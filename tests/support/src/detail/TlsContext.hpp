#pragma once

#include "detail/OpenSsl.hpp"
#include "testsupport/TlsIdentity.hpp"

namespace testsupport::detail {

/// A server-side TLS context presenting the identity with the options' protocol limits.
/// @throws std::runtime_error with OpenSSL's reason.
SslCtxPtr makeServerContext(const TlsServerOptions& options);

}  // namespace testsupport::detail
