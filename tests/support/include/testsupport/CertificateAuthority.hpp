#pragma once

#include "testsupport/TlsIdentity.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

/// What a generated certificate says about its holder.
struct CertificateSpec {
    std::string commonName = "localhost";
    /// subjectAltName entries; with both lists empty the certificate has no subjectAltName.
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    /// Validity, relative to the time of issue (negative = in the past).
    std::chrono::seconds validFrom = std::chrono::hours(-1);
    std::chrono::seconds validUntil = std::chrono::hours(24 * 30);
    /// extendedKeyUsage: "serverAuth" for a server, "clientAuth" for a client (mutual TLS).
    std::string extendedKeyUsage = "serverAuth";
};

/// The private key of pemKey, encrypted (AES-256-CBC, PKCS#8) under the passphrase.
/// @throws std::runtime_error with OpenSSL's reason.
std::string encryptPrivateKeyPem(const std::string& pemKey, const std::string& passphrase);

/// A certificate authority generated in memory (EC P-256 key, self-signed SHA-256
/// certificate) that issues server certificates for tests.
/// Distinct objects: safe. Shared objects: safe for const access.
class CertificateAuthority {
public:
    /// @throws std::runtime_error with OpenSSL's reason.
    explicit CertificateAuthority(const std::string& commonName);
    ~CertificateAuthority();
    CertificateAuthority(CertificateAuthority&&) noexcept;
    CertificateAuthority& operator=(CertificateAuthority&&) noexcept;

    /// The CA certificate, to be trusted by clients (CURLOPT_CAINFO, SSL_CERT_FILE).
    const std::string& certificatePem() const noexcept;
    /// A certificate (the spec's extendedKeyUsage, not a CA) signed by this CA, with a fresh
    /// key. The chain holds the leaf alone. @throws std::runtime_error.
    TlsIdentity issue(const CertificateSpec& spec) const;
    /// A server certificate signed by its own key. @throws std::runtime_error.
    static TlsIdentity selfSigned(const CertificateSpec& spec);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
