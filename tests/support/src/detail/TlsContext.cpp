/*
 * Builds the server's SSL_CTX from PEM texts held in memory. Protocol limits come first, then the
 * certificate chain, then the private key, which is checked against the leaf loaded before it, and
 * last the optional demand for client certificates. Failed OpenSSL calls go through checked() and
 * throw, and the smart pointers free whatever was built up to then.
 */
#include "detail/TlsContext.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace testsupport {

TlsServerOptions TlsServerOptions::tls10Only(TlsIdentity identity) {
    TlsServerOptions options;
    options.identity = std::move(identity);
    options.minProtocolVersion = TLS1_VERSION;
    options.maxProtocolVersion = TLS1_VERSION;
    // Newer OpenSSL releases refuse TLS 1.0 above security level 0, so the version bounds alone
    // would not allow a handshake.
    options.securityLevelZero = true;
    return options;
}

}  // namespace testsupport

namespace testsupport::detail {

SslCtxPtr makeServerContext(const TlsServerOptions& options,
                            const std::string& requiredClientCaPem) {
    SslCtxPtr context(checked(SSL_CTX_new(TLS_server_method()), "SSL_CTX_new"));
    if (options.securityLevelZero) {
        SSL_CTX_set_security_level(context.get(), 0);
        checked(SSL_CTX_set_cipher_list(context.get(), "DEFAULT@SECLEVEL=0"), "cipher list");
    }
    // Zero leaves the library's own bound in force.
    if (options.minProtocolVersion != 0) {
        checked(SSL_CTX_set_min_proto_version(context.get(), options.minProtocolVersion),
                "minimum protocol version");
    }
    if (options.maxProtocolVersion != 0) {
        checked(SSL_CTX_set_max_proto_version(context.get(), options.maxProtocolVersion),
                "maximum protocol version");
    }

    const std::string& chain = options.identity.certificateChainPem;
    // The BIO reads the string in place without copying, so the options must outlive it.
    BioPtr chainBio(checked(BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size())), "BIO"));
    // Order matters in the PEM text: the first certificate is the server's own, and those after it
    // are sent as its chain.
    X509Ptr leaf(checked(PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr),
                         "reading the certificate chain"));
    checked(SSL_CTX_use_certificate(context.get(), leaf.get()), "SSL_CTX_use_certificate");
    while (X509* next = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) {
        X509Ptr owned(next);
        // The add1 call takes its own reference, so owned still releases the one from reading.
        checked(SSL_CTX_add1_chain_cert(context.get(), owned.get()), "adding a chain certificate");
    }
    ERR_clear_error();  // The loop ends on the "no start line" error of the exhausted input.

    const std::string& key = options.identity.privateKeyPem;
    BioPtr keyBio(checked(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), "BIO"));
    EvpPkeyPtr privateKey(checked(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr),
                                  "reading the private key"));
    checked(SSL_CTX_use_PrivateKey(context.get(), privateKey.get()), "SSL_CTX_use_PrivateKey");
    checked(SSL_CTX_check_private_key(context.get()), "private key does not match");

    if (!requiredClientCaPem.empty()) {
        const std::string& ca = requiredClientCaPem;
        BioPtr caBio(checked(BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size())), "BIO"));
        X509Ptr caCertificate(checked(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr),
                                      "reading the client CA"));
        // The store belongs to the context and must not be freed here. Adding the certificate
        // takes another reference, so caCertificate may go out of scope.
        X509_STORE* store = SSL_CTX_get_cert_store(context.get());
        checked(X509_STORE_add_cert(store, caCertificate.get()), "X509_STORE_add_cert");
        // SSL_VERIFY_PEER alone would still accept a client that sends no certificate; the second
        // flag makes that a handshake failure.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           nullptr);
    }
    return context;
}

}  // namespace testsupport::detail
