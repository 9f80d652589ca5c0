#include <foundation/certificates/TrustStore.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace foundation::certificates {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using UniqueBio = std::unique_ptr<BIO, BioDeleter>;

struct X509Deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using UniqueX509 = std::unique_ptr<X509, X509Deleter>;

std::string lastOpenSslError() {
    const unsigned long code = ERR_peek_last_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The directory list of SSL_CERT_DIR uses the platform's path separator, as OpenSSL reads it.
std::vector<std::string> splitDirectoryList(const std::string& list) {
    std::vector<std::string> directories;
    std::string::size_type begin = 0;
    while (begin <= list.size()) {
        auto end = list.find(':', begin);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > begin) {
            directories.push_back(list.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return directories;
}

std::string fromEnvironmentOr(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
        return value;
    }
    return fallback != nullptr ? fallback : "";
}

}  // namespace

TrustStore::TrustStore() = default;

TrustStore::~TrustStore() {
    for (X509* certificate : certificates_) {
        X509_free(certificate);
    }
}

TrustStore::TrustStore(TrustStore&& other) noexcept
    : certificates_(std::exchange(other.certificates_, {})) {}

TrustStore& TrustStore::operator=(TrustStore&& other) noexcept {
    if (this != &other) {
        TrustStore old(std::move(*this));
        certificates_ = std::exchange(other.certificates_, {});
    }
    return *this;
}

void TrustStore::add(x509_st* certificate) {
    UniqueX509 owned(certificate);
    const bool known = std::any_of(certificates_.begin(), certificates_.end(),
                                   [&](X509* c) { return X509_cmp(c, certificate) == 0; });
    if (known) {
        return;
    }
    certificates_.push_back(owned.get());
    owned.release();
}

std::size_t TrustStore::loadFile(const std::string& path) {
    UniqueBio bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        throw std::runtime_error("cannot read certificate file " + path);
    }
    std::size_t found = 0;
    // The _AUX reader takes "TRUSTED CERTIFICATE" blocks as well as plain ones, and skips
    // other PEM blocks such as keys.
    while (X509* certificate = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)) {
        add(certificate);
        ++found;
    }
    // The loop ends on "no more certificates", which OpenSSL reports as an error.
    ERR_clear_error();
    return found;
}

void TrustStore::addCertificatesFromFile(const std::string& path) {
    if (loadFile(path) == 0) {
        throw std::runtime_error("no certificate in " + path);
    }
}

void TrustStore::addSystemCertificates(Usage /*usage*/, bool required) {
    std::size_t found = 0;
    const auto tryFile = [&](const std::string& path) {
        try {
            found += loadFile(path);
        } catch (const std::runtime_error&) {
            // A missing or unreadable file is no error here: the system may keep its
            // certificates in the directory only.
        }
    };

    const std::string file =
        fromEnvironmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    if (!file.empty()) {
        tryFile(file);
    }

    // On Debian each certificate sits in the directory under its own name and under one or
    // more hash links; reading each file once saves parsing it several times.
    std::set<std::filesystem::path> seen;
    const std::string directories =
        fromEnvironmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    for (const auto& directory : splitDirectoryList(directories)) {
        std::error_code error;
        std::filesystem::directory_iterator it(directory, error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            std::error_code entryError;
            if (!it->is_regular_file(entryError)) {
                continue;
            }
            auto canonical = std::filesystem::canonical(it->path(), entryError);
            if (entryError || !seen.insert(canonical).second) {
                continue;
            }
            tryFile(canonical.string());
        }
    }

    if (required && found == 0) {
        throw std::runtime_error("no trusted certificate found in " + file + " or " + directories);
    }
}

void attachTrustStoreToSSLCTX(const TrustStore& store, ssl_ctx_st* context) {
    if (context == nullptr) {
        throw std::runtime_error("no TLS context to attach the trust store to");
    }
    X509_STORE* target = SSL_CTX_get_cert_store(context);
    if (target == nullptr) {
        throw std::runtime_error("TLS context has no certificate store");
    }
    for (X509* certificate : store.certificates()) {
        // The store takes its own reference; ours stays with the TrustStore.
        if (X509_STORE_add_cert(target, certificate) == 1) {
            continue;
        }
        const unsigned long code = ERR_peek_last_error();
        if (ERR_GET_LIB(code) == ERR_LIB_X509 &&
            ERR_GET_REASON(code) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
            ERR_clear_error();
            continue;
        }
        const std::string reason = lastOpenSslError();
        ERR_clear_error();
        throw std::runtime_error("cannot add a certificate to the TLS context: " + reason);
    }
}

}  // namespace foundation::certificates
