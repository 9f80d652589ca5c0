/*
 * Creates a small certificate hierarchy in memory and runs TLS handshakes with it, so tests need
 * neither certificate files nor a network. Keys and certificates come from makeKey and
 * makeCertificate, with the CA made first because it signs the server certificate. The handshake
 * then joins a client and a server through memory BIOs, stepping each side and pumping its output
 * to the other. OpenSSL failures during setup throw through check; a handshake that is refused or
 * stalls returns false.
 */
#include "TestPki.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace platformtest {

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL: ") + what);
    }
}

UniqueKey makeKey() {
    UniqueKey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The context ties the extension to its subject and issuer, since some values are computed from
// them: "hash" for the subject key identifier digests the subject's public key, which must
// therefore be set already.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed here, before the check, and does not leak
    // when the check throws.
    X509_EXTENSION_free(ext);
    check(added == 1, "X509_add_ext");
}

// A null issuer together with a null issuerKey yields a self-signed certificate. The references
// passed in are only borrowed.
UniqueCert makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                           bool isCa, long serial) {
    UniqueCert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour in the past, which tolerates small clock differences, and ends 24
    // hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // When self-signed, the certificate is its own issuer, so its subject name must be complete
    // before it is copied into the issuer field.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    // A CA needs keyCertSign for its signatures on other certificates to be accepted. The leaf is
    // matched by its subject alternative names; with a DNS entry there, OpenSSL does not fall back
    // on the common name.
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all fields and extensions; a later change
    // would invalidate it. The call returns the signature's length, hence the comparison with
    // zero.
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0,
          "X509_sign");
    return cert;
}

// Moves the TLS records from one side to the other; true when anything moved.
bool pump(BIO* from, BIO* to) {
    char buffer[16 * 1024];
    bool moved = false;
    for (;;) {
        const int n = BIO_read(from, buffer, sizeof buffer);
        // An empty memory BIO reports -1 and "retry", so this is the normal way out once
        // everything has been copied.
        if (n <= 0) {
            return moved;
        }
        check(BIO_write(to, buffer, n) == n, "BIO_write");
        moved = true;
    }
}

}  // namespace

TestPki TestPki::generate() {
    TestPki pki;
    pki.ca.key = makeKey();
    pki.ca.certificate =
        makeCertificate("Platform Test CA", pki.ca.key.get(), nullptr, nullptr, true, 1);
    pki.server.key = makeKey();
    pki.server.certificate = makeCertificate("localhost", pki.server.key.get(),
                                             pki.ca.certificate.get(), pki.ca.key.get(), false, 2);
    // Same host name and leaf extensions as the server certificate, so what sets it apart for a
    // client is the missing CA signature.
    pki.selfSigned.key = makeKey();
    pki.selfSigned.certificate =
        makeCertificate("localhost", pki.selfSigned.key.get(), nullptr, nullptr, false, 3);
    return pki;
}

// The certificate stays with the caller. The data pointer belongs to the BIO and has no
// terminating NUL, so the bytes are copied out by length before the BIO is freed.
std::string toPem(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string writeFile(const std::string& directory, const std::string& name,
                      const std::string& text) {
    const std::string path = directory + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    check(static_cast<bool>(out), "writing a test file");
    return path;
}

UniqueSslCtx makeVerifyingClientContext() {
    UniqueSslCtx ctx(SSL_CTX_new(TLS_client_method()));
    check(ctx != nullptr, "SSL_CTX_new");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    return ctx;
}

bool handshake(SSL_CTX* clientContext, const Identity& server) {
    UniqueSslCtx serverContext(SSL_CTX_new(TLS_server_method()));
    check(serverContext != nullptr, "SSL_CTX_new");
    // The context adds its own references, leaving the identity usable for further handshakes.
    check(SSL_CTX_use_certificate(serverContext.get(), server.certificate.get()) == 1 &&
              SSL_CTX_use_PrivateKey(serverContext.get(), server.key.get()) == 1,
          "server identity");

    UniqueSsl client(SSL_new(clientContext));
    UniqueSsl serverSsl(SSL_new(serverContext.get()));
    check(client && serverSsl, "SSL_new");
    // Makes the host name part of verification: a trusted chain issued for another name fails too.
    check(SSL_set1_host(client.get(), "localhost") == 1, "SSL_set1_host");
    // Each SSL owns its memory BIOs; the pump copies between them.
    BIO* clientIn = BIO_new(BIO_s_mem());
    BIO* clientOut = BIO_new(BIO_s_mem());
    BIO* serverIn = BIO_new(BIO_s_mem());
    BIO* serverOut = BIO_new(BIO_s_mem());
    check(clientIn && clientOut && serverIn && serverOut, "BIO_new");
    SSL_set_bio(client.get(), clientIn, clientOut);
    SSL_set_bio(serverSsl.get(), serverIn, serverOut);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(serverSsl.get());

    bool clientDone = false;
    bool serverDone = false;
    // TLS 1.3 needs two rounds and TLS 1.2 three, because there the client still waits for the
    // server's Finished message. The bound is only a stop for exchanges that never settle.
    for (int round = 0; round < 100; ++round) {
        if (!clientDone) {
            const int r = SSL_do_handshake(client.get());
            if (r == 1) {
                clientDone = true;
            } else if (SSL_get_error(client.get(), r) != SSL_ERROR_WANT_READ) {
                // Errors from a refused certificate would otherwise stay in the thread's queue and
                // mislead SSL_get_error in a later handshake.
                ERR_clear_error();
                return false;
            }
        }
        const bool toServer = pump(clientOut, serverIn);
        if (!serverDone) {
            const int r = SSL_do_handshake(serverSsl.get());
            if (r == 1) {
                serverDone = true;
            } else if (SSL_get_error(serverSsl.get(), r) != SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                return false;
            }
        }
        const bool toClient = pump(serverOut, clientIn);
        if (clientDone && serverDone) {
            // A client that does not enforce verification still completes, so the recorded verdict
            // decides the result.
            return SSL_get_verify_result(client.get()) == X509_V_OK;
        }
        // Nothing moved either way, so both sides are waiting for input that cannot arrive.
        if (!toServer && !toClient && round > 0) {
            return false;
        }
    }
    return false;
}

}  // namespace platformtest
