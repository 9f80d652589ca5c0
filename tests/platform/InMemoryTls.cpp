/*
 * Plays a TLS client and a TLS server against each other in one thread, with memory BIOs where a
 * socket would be, and tells whether the client accepted the server. PEM text becomes owning
 * OpenSSL objects, a short-lived server context is built from them, and the two handshakes are
 * stepped in turn while pump carries the bytes across. Failures while setting up OpenSSL surface
 * as exceptions through check, whereas a refused handshake is an ordinary false. Trust has to be
 * in the client context before the handshake starts.
 */
#include "InMemoryTls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fstream>
#include <stdexcept>

namespace platformtest {

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL: ") + what);
    }
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using UniqueKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using UniqueSsl = std::unique_ptr<SSL, SslDeleter>;
using UniqueBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads the string's own memory without copying it, so pem must outlive the returned BIO.
// The callers below parse within a single expression, which keeps both alive long enough.
UniqueBio readOnly(const std::string& pem) {
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    check(bio != nullptr, "BIO_new_mem_buf");
    return bio;
}

UniqueKey keyOf(const std::string& pem) {
    UniqueKey key(PEM_read_bio_PrivateKey(readOnly(pem).get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "PEM_read_bio_PrivateKey");
    return key;
}

// Moves the TLS records from one side to the other; true when anything moved.
bool pump(BIO* from, BIO* to) {
    char buffer[16 * 1024];
    bool moved = false;
    for (;;) {
        // A drained memory BIO answers -1 with the retry flag rather than end of file, so n <= 0
        // simply ends the copy. The same answer makes a waiting SSL report WANT_READ.
        const int n = BIO_read(from, buffer, sizeof buffer);
        if (n <= 0) {
            return moved;
        }
        check(BIO_write(to, buffer, n) == n, "BIO_write");
        moved = true;
    }
}

}  // namespace

UniqueCert certificateOf(const std::string& pem) {
    UniqueCert cert(PEM_read_bio_X509(readOnly(pem).get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "PEM_read_bio_X509");
    return cert;
}

std::string writeFile(const std::string& directory, const std::string& name,
                      const std::string& text) {
    const std::string path = directory + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A directory that does not exist leaves the stream failed from the start, so this one check
    // covers opening as well as writing.
    check(static_cast<bool>(out), "writing a test file");
    return path;
}

UniqueSslCtx makeVerifyingClientContext() {
    UniqueSslCtx ctx(SSL_CTX_new(TLS_client_method()));
    check(ctx != nullptr, "SSL_CTX_new");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    return ctx;
}

bool handshake(SSL_CTX* clientContext, const testsupport::TlsIdentity& server) {
    UniqueSslCtx serverContext(SSL_CTX_new(TLS_server_method()));
    check(serverContext != nullptr, "SSL_CTX_new");
    // Just the first certificate of the chain text is loaded; later ones are not presented to the
    // client.
    const UniqueCert certificate = certificateOf(server.certificateChainPem);
    const UniqueKey key = keyOf(server.privateKeyPem);
    // The context takes its own references. With the certificate loaded first, OpenSSL also
    // refuses a private key that does not belong to it.
    check(SSL_CTX_use_certificate(serverContext.get(), certificate.get()) == 1 &&
              SSL_CTX_use_PrivateKey(serverContext.get(), key.get()) == 1,
          "server identity");

    UniqueSsl client(SSL_new(clientContext));
    UniqueSsl serverSsl(SSL_new(serverContext.get()));
    check(client && serverSsl, "SSL_new");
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
    // In TLS 1.3, round 0 carries the ClientHello over and the server's flight back; in round 1
    // the client verifies and finishes, then the server does. The limit keeps a broken exchange
    // from looping forever.
    for (int round = 0; round < 100; ++round) {
        if (!clientDone) {
            const int r = SSL_do_handshake(client.get());
            if (r == 1) {
                clientDone = true;
            } else if (SSL_get_error(client.get(), r) != SSL_ERROR_WANT_READ) {
                // A rejected certificate ends here. SSL_get_error consults the thread's error
                // queue, so entries left behind would distort the next handshake.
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
            // With SSL_VERIFY_NONE a handshake completes despite a bad certificate, so completion
            // alone does not count as trust.
            return SSL_get_verify_result(client.get()) == X509_V_OK;
        }
        if (!toServer && !toClient && round > 0) {
            return false;
        }
    }
    return false;
}

}  // namespace platformtest
