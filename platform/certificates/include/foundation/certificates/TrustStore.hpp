#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct x509_st;

namespace foundation::certificates {

/// Frees one reference of a certificate (X509_free).
struct X509Free {
    void operator()(x509_st* certificate) const noexcept;
};
/// One owned reference of an OpenSSL certificate.
using UniqueX509 = std::unique_ptr<x509_st, X509Free>;

/// A set of trusted CA certificates, loaded once and attached to any number of TLS contexts.
/// Distinct objects: safe. Shared objects: safe for const access (attaching included).
class TrustStore {
public:
    /// What the certificates are trusted for.
    enum class Usage : int { ServerAuthentication = 0 };
    /// The largest certificate file read (64 MiB; the system's whole bundle is well under one).
    static constexpr std::uint64_t MAX_FILE_SIZE = 64ULL * 1024 * 1024;

    /// An empty store.
    TrustStore();
    ~TrustStore();
    TrustStore(TrustStore&&) noexcept;
    TrustStore& operator=(TrustStore&&) noexcept;
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    /// Loads the operating system's trusted certificates: OpenSSL's default CA file and
    /// directory (on Debian /etc/ssl/certs), or the files named by OpenSSL's standard
    /// SSL_CERT_FILE and SSL_CERT_DIR overrides. Every file is read by
    /// fl::filesystem::readNamedFile's rules, waiting for nothing: a FIFO, a socket or a file
    /// over MAX_FILE_SIZE counts as one that cannot be read.
    /// @param required when true, finding no certificate at all throws.
    /// @throws std::runtime_error when required and nothing could be loaded.
    void addSystemCertificates(Usage usage, bool required);
    /// Adds every certificate of a PEM file, read as the system's are (above).
    /// @throws std::runtime_error naming the file and why when it cannot be read or holds no
    ///         certificate.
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
    const std::vector<UniqueX509>& certificates() const noexcept { return certificates_; }

private:
    void add(UniqueX509 certificate);
    // Adds the file's certificates; returns how many it held (duplicates included).
    // @throws std::runtime_error when the file cannot be opened.
    std::size_t loadFile(const std::string& path);

    std::vector<UniqueX509> certificates_;
};

/// Makes the TLS context trust every certificate of the store (in addition to what it already
/// trusts). The store is not changed.
/// @throws std::runtime_error when OpenSSL refuses a certificate.
void attachTrustStoreToSSLCTX(const TrustStore& store, ssl_ctx_st* context);

/// The store's certificates as one PEM text, for where CAs can only be given as bytes.
/// @throws std::runtime_error when OpenSSL cannot encode one; std::bad_alloc.
std::string pemText(const TrustStore& store);

}  // namespace foundation::certificates
