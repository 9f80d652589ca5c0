#pragma once

#include "detail/OpenSsl.hpp"
#include "testsupport/TlsIdentity.hpp"

namespace testsupport::detail {

/// A server-side TLS context presenting the identity with the options' protocol limits; with
/// a client CA (PEM), it requires client certificates signed by that CA.
/// @throws std::runtime_error with OpenSSL's reason.
SslCtxPtr makeServerContext(const TlsServerOptions& options,
                            const std::string& requiredClientCaPem = {});

}  // namespace testsupport::detail
