#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct x509_st;

namespace foundation::certificates {

/// A set of trusted CA certificates, loaded once and attached to any number of TLS contexts.
/// Distinct objects: safe. Shared objects: safe for const access (attaching included).
class TrustStore {
public:
    /// What the certificates are trusted for.
    enum class Usage : int { ServerAuthentication = 0 };

    /// An empty store.
    TrustStore();
    ~TrustStore();
    TrustStore(TrustStore&&) noexcept;
    TrustStore& operator=(TrustStore&&) noexcept;
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    /// Loads the operating system's trusted certificates: OpenSSL's default CA file and
    /// directory (on Debian /etc/ssl/certs), or the files named by OpenSSL's standard
    /// SSL_CERT_FILE and SSL_CERT_DIR overrides.
    /// @param required when true, finding no certificate at all throws.
    /// @throws std::runtime_error when required and nothing could be loaded.
    void addSystemCertificates(Usage usage, bool required);
    /// Adds every certificate of a PEM file. @throws std::runtime_error when the file cannot
    /// be read or holds no certificate.
    void addCertificatesFromFile(const std::string& path);

    /// The operating system's trusted certificates (addSystemCertificates, not required),
    /// shared read-only by every caller in the process. Loading them costs tens of
    /// milliseconds and most of a megabyte, so they are loaded once and loaded again only when
    /// SSL_CERT_FILE or SSL_CERT_DIR change, when the file or a directory they name changes
    /// on disk (another inode, size or modification time), or after refreshSystemStore().
    /// A holder of an older store keeps it unchanged.
    /// Thread-safe. @throws std::bad_alloc.
    static std::shared_ptr<const TrustStore> systemStore(Usage usage);
    /// Makes the next systemStore() load the certificates again.
    static void refreshSystemStore();

    std::size_t size() const noexcept { return certificates_.size(); }

    /// The certificates, owned by the store.
    const std::vector<x509_st*>& certificates() const noexcept { return certificates_; }

private:
    void add(x509_st* certificate);  // takes ownership
    // Adds the file's certificates; returns how many it held (duplicates included).
    // @throws std::runtime_error when the file cannot be opened.
    std::size_t loadFile(const std::string& path);

    std::vector<x509_st*> certificates_;
};

/// Makes the TLS context trust every certificate of the store (in addition to what it already
/// trusts). The store is not changed.
/// @throws std::runtime_error when OpenSSL refuses a certificate.
void attachTrustStoreToSSLCTX(const TrustStore& store, ssl_ctx_st* context);

}  // namespace foundation::certificates
