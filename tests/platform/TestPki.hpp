#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace platformtest {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using UniqueKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using UniqueCert = std::unique_ptr<X509, CertDeleter>;
using UniqueSslCtx = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using UniqueSsl = std::unique_ptr<SSL, SslDeleter>;

/// A key and the certificate for it.
struct Identity {
    UniqueKey key;
    UniqueCert certificate;
};

/// A CA, a server certificate for "localhost" signed by it, and a self-signed server
/// certificate for the same name; EC P-256 throughout, so generation is quick.
struct TestPki {
    Identity ca;
    Identity server;
    Identity selfSigned;

    static TestPki generate();
};

std::string toPem(X509* certificate);
/// Writes the text to a new file in the directory and returns its path.
std::string writeFile(const std::string& directory, const std::string& name,
                      const std::string& text);

/// Runs a TLS handshake in memory between a server presenting `server` and a client whose
/// context has been prepared by the caller (trust, verification mode). True when both sides
/// completed it.
bool handshake(SSL_CTX* clientContext, const Identity& server);

/// A client context that verifies the peer and trusts nothing yet.
UniqueSslCtx makeVerifyingClientContext();

}  // namespace platformtest
