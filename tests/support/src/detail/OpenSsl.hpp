#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport::detail {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const noexcept { Free(p); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME, X509_NAME_free>>;
using X509ExtensionPtr =
    std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL, SSL_free>>;

/// The queued OpenSSL error texts (emptying the thread's error queue), for exception messages.
std::string drainOpenSslErrors();

/// @throws std::runtime_error with the context and OpenSSL's error queue.
[[noreturn]] void throwOpenSslError(const std::string& context);

/// Throws when an OpenSSL allocation or operation returned null.
template <typename T>
T* checked(T* p, const char* context) {
    if (p == nullptr) {
        throwOpenSslError(context);
    }
    return p;
}

inline void checked(long result, const char* context) {
    if (result <= 0) {
        throwOpenSslError(context);
    }
}

}  // namespace testsupport::detail
