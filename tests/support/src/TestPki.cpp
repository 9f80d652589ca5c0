/*
 * Creates a set of certificates and keys once and offers it both in memory and as PEM files in a
 * temporary directory. Most of the set is issued by ca_, and each faulty kind departs from the
 * valid one in a single respect: host, dates or issuer.
 */
#include "testsupport/TestPki.hpp"

#include <stdexcept>
#include <string>

namespace testsupport {

// The results also serve as file names, so they must stay distinct and free of path separators.
std::string_view toString(ServerCertificate kind) noexcept {
    switch (kind) {
        case ServerCertificate::Valid:
            return "valid";
        case ServerCertificate::WrongHost:
            return "wrong-host";
        case ServerCertificate::Expired:
            return "expired";
        case ServerCertificate::SelfSigned:
            return "self-signed";
        case ServerCertificate::UnrelatedCa:
            return "unrelated-ca";
    }
    return "unknown";
}

const TestPki& TestPki::shared() {
    // Built on the first call, even if several threads arrive together, and destroyed at program
    // exit together with its files.
    static const TestPki instance;
    return instance;
}

TestPki::TestPki()
    : directory_("testsupport-pki"),
      ca_("testsupport Test CA"),
      unrelatedCa_("testsupport Unrelated CA") {
    caFile_ = directory_.write("ca.pem", ca_.certificatePem());
    unrelatedCaFile_ = directory_.write("unrelated-ca.pem", unrelatedCa_.certificatePem());

    const CertificateSpec valid;
    CertificateSpec wrongHost;
    wrongHost.commonName = "wrong.host.invalid";
    wrongHost.dnsNames = {"wrong.host.invalid"};
    // Clears any default addresses, since a match there could make the certificate fit the host
    // after all.
    wrongHost.ipAddresses.clear();
    CertificateSpec expired;
    // The window runs from -720 to -24 hours, so it closed a day before the reference time.
    expired.validFrom = std::chrono::hours(-24 * 30);
    expired.validUntil = std::chrono::hours(-24);

    identities_[ServerCertificate::Valid] = ca_.issue(valid);
    identities_[ServerCertificate::WrongHost] = ca_.issue(wrongHost);
    identities_[ServerCertificate::Expired] = ca_.issue(expired);
    identities_[ServerCertificate::SelfSigned] = CertificateAuthority::selfSigned(valid);
    identities_[ServerCertificate::UnrelatedCa] = unrelatedCa_.issue(valid);
    for (const auto& [kind, identity] : identities_) {
        // filename() strips the directory because write() puts it in front again.
        directory_.write(certificateFile(kind).filename(), identity.certificateChainPem);
        directory_.write(privateKeyFile(kind).filename(), identity.privateKeyPem);
    }
}

const TlsIdentity& TestPki::identity(ServerCertificate kind) const {
    // A kind without an entry makes at() throw std::out_of_range.
    return identities_.at(kind);
}

std::filesystem::path TestPki::certificateFile(ServerCertificate kind) const {
    return directory() / (std::string(toString(kind)) + ".crt.pem");
}

std::filesystem::path TestPki::privateKeyFile(ServerCertificate kind) const {
    return directory() / (std::string(toString(kind)) + ".key.pem");
}

}  // namespace testsupport
