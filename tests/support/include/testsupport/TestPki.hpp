#pragma once

#include "testsupport/CertificateAuthority.hpp"
#include "testsupport/TempDirectory.hpp"
#include "testsupport/TlsIdentity.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace testsupport {

/// The kinds of server certificate a TestPki holds. All but WrongHost name 127.0.0.1 (IP)
/// and localhost (DNS) in subjectAltName.
enum class ServerCertificate {
    /// Signed by the test CA, currently valid.
    Valid,
    /// Signed by the test CA, but only for "wrong.host.invalid".
    WrongHost,
    /// Signed by the test CA, validity ended yesterday.
    Expired,
    /// Signed by its own key.
    SelfSigned,
    /// Signed by the unrelated second CA.
    UnrelatedCa,
};

/// "valid", "wrong-host", "expired", "self-signed", "unrelated-ca": for file and test names.
std::string_view toString(ServerCertificate kind) noexcept;

/// A test CA, a second unrelated CA and one server certificate of each ServerCertificate
/// kind, generated with EC P-256 keys and written as PEM files into a temporary directory
/// that lives as long as the object.
/// Distinct objects: safe. Shared objects: safe (const after construction).
class TestPki {
public:
    /// The instance shared by a whole test binary, generated on first use.
    static const TestPki& shared();

    /// @throws std::runtime_error when generation or writing fails.
    TestPki();

    const std::filesystem::path& directory() const noexcept { return directory_.path(); }
    /// The test CA certificate (PEM): what clients trust.
    const std::filesystem::path& caFile() const noexcept { return caFile_; }
    /// The unrelated second CA's certificate (PEM).
    const std::filesystem::path& unrelatedCaFile() const noexcept { return unrelatedCaFile_; }
    const CertificateAuthority& ca() const noexcept { return ca_; }
    const CertificateAuthority& unrelatedCa() const noexcept { return unrelatedCa_; }

    const TlsIdentity& identity(ServerCertificate kind) const;
    /// "<kind>.crt.pem": the certificate chain.
    std::filesystem::path certificateFile(ServerCertificate kind) const;
    /// "<kind>.key.pem": the private key.
    std::filesystem::path privateKeyFile(ServerCertificate kind) const;

private:
    TempDirectory directory_;
    CertificateAuthority ca_;
    CertificateAuthority unrelatedCa_;
    std::filesystem::path caFile_;
    std::filesystem::path unrelatedCaFile_;
    std::map<ServerCertificate, TlsIdentity> identities_;
};

}  // namespace testsupport
