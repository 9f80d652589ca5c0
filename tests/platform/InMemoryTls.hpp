#pragma once

// TLS handshakes in memory, without a socket: what the trust-store tests need to see whether
// a context trusts a server.
#include <testsupport/TlsIdentity.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace platformtest {

struct CertDeleter {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
using UniqueCert = std::unique_ptr<X509, CertDeleter>;
using UniqueSslCtx = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

/// The first certificate of the PEM text. @throws std::runtime_error when there is none.
UniqueCert certificateOf(const std::string& pem);

/// Writes the text to a new file in the directory and returns its path.
std::string writeFile(const std::string& directory, const std::string& name,
                      const std::string& text);

/// Runs a TLS handshake in memory between a server presenting `server` and a client whose
/// context has been prepared by the caller (trust, verification mode). True when both sides
/// completed it.
bool handshake(SSL_CTX* clientContext, const testsupport::TlsIdentity& server);

/// A client context that verifies the peer and trusts nothing yet.
UniqueSslCtx makeVerifyingClientContext();

}  // namespace platformtest
