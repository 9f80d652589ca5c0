#pragma once

#include <string>

namespace testsupport {

/// A server's certificate chain and private key, as PEM text.
struct TlsIdentity {
    /// The leaf certificate first, then any intermediates.
    std::string certificateChainPem;
    std::string privateKeyPem;
};

/// How a TLS test server presents itself.
struct TlsServerOptions {
    TlsIdentity identity;
    /// OpenSSL protocol version constants (TLS1_VERSION ... TLS1_3_VERSION); 0 keeps
    /// OpenSSL's default.
    int minProtocolVersion = 0;
    int maxProtocolVersion = 0;
    /// OpenSSL security level 0 with "DEFAULT@SECLEVEL=0" ciphers, which old protocol
    /// versions need.
    bool securityLevelZero = false;

    /// Only TLS 1.0, at security level 0.
    static TlsServerOptions tls10Only(TlsIdentity identity);
};

}  // namespace testsupport
