#include "curl/transfer/PinnedPublicKey.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>

namespace foundation::httpclient_core::curl {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

}  // namespace

std::string publicKeyDigest(std::string_view keyFile) {
    if (keyFile.empty() ||
        keyFile.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("holds no public key");
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    if (keyFile.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos) {
        std::unique_ptr<BIO, BioFree> bio(
            BIO_new_mem_buf(keyFile.data(), static_cast<int>(keyFile.size())));
        if (!bio) {
            throw std::bad_alloc();
        }
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(keyFile.data());
        key.reset(d2i_PUBKEY(nullptr, &bytes, static_cast<long>(keyFile.size())));
    }
    if (!key) {
        throw std::invalid_argument("holds no PEM or DER public key");
    }
    // The digest of the key's canonical DER form, which is what libcurl hashes of the server's.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    if (length <= 0) {
        throw std::invalid_argument("holds a public key that cannot be encoded");
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
}

std::string pinnedPublicKeyOption(const std::vector<std::string>& digests) {
    std::string option;
    for (const std::string& digest : digests) {
        option += (option.empty() ? "sha256//" : ";sha256//") + digest;
    }
    return option;
}

}  // namespace foundation::httpclient_core::curl
