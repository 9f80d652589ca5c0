/*
 * Builds X.509 certificates and keys in memory with OpenSSL and hands them out as PEM text.
 * Constructing an authority makes its key and a self-signed CA certificate, which issue() then
 * uses to sign leaf certificates. CA, issued and self-signed certificates go through
 * makeCertificate(), which differs only by issuer, signing key and the isCa flag. Results of
 * OpenSSL calls pass through checked(), and owning pointers hold the objects until they have been
 * written out.
 */
#include "testsupport/CertificateAuthority.hpp"

#include "detail/OpenSsl.hpp"

#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdint>

namespace testsupport {

using namespace detail;

namespace {

EvpPkeyPtr generateKey() {
    return EvpPkeyPtr(checked(EVP_EC_gen("P-256"), "EC P-256 key generation"));
}

std::string toPem(X509* certificate) {
    // The memory BIO owns the bytes that data will point to, so they are copied into the string
    // before bio is destroyed.
    BioPtr bio(checked(BIO_new(BIO_s_mem()), "BIO_new"));
    checked(PEM_write_bio_X509(bio.get(), certificate), "PEM_write_bio_X509");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string toPem(EVP_PKEY* key) {
    BioPtr bio(checked(BIO_new(BIO_s_mem()), "BIO_new"));
    // The null cipher writes the key unencrypted; encryptPrivateKeyPem() can encrypt the text
    // afterwards.
    checked(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
            "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void addExtension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
    X509ExtensionPtr extension(
        checked(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), "X509V3_EXT_conf_nid"));
    // X509_add_ext stores a copy, so extension still frees its own object; -1 appends it after
    // those already present.
    checked(X509_add_ext(certificate, extension.get(), -1), "X509_add_ext");
}

/// A certificate for subjectKey with the spec's names and validity, signed by issuerKey.
/// A null issuer makes it self-signed.
X509Ptr makeCertificate(const CertificateSpec& spec, EVP_PKEY* subjectKey, X509* issuer,
                        EVP_PKEY* issuerKey, bool isCa) {
    X509Ptr certificate(checked(X509_new(), "X509_new"));
    X509* x = certificate.get();
    // The encoded value 2 means X.509 version 3, the version that allows the extensions added
    // below.
    checked(X509_set_version(x, 2), "X509_set_version");
    std::uint64_t serial = 0;
    checked(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial), "RAND_bytes");
    serial >>= 1;  // Serial numbers are positive.
    checked(ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial), "serial number");
    // X509_gmtime_adj takes an offset in seconds from now: -86400 means a day ago. A negative
    // validUntil therefore gives an expired certificate.
    checked(X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(spec.validFrom.count())) !=
                nullptr,
            "notBefore");
    checked(X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(spec.validUntil.count())) !=
                nullptr,
            "notAfter");
    checked(X509_set_pubkey(x, subjectKey), "X509_set_pubkey");

    X509_NAME* subject = X509_get_subject_name(x);
    checked(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("testsupport"), -1,
                                       -1, 0),
            "subject O");
    checked(X509_NAME_add_entry_by_txt(
                subject, "CN", MBSTRING_ASC,
                reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0),
            "subject CN");
    // The name is copied, so for a self-signed certificate the subject must already be complete
    // here.
    checked(X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : subject),
            "X509_set_issuer_name");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells the extension code whose keys to derive identifiers from; a self-signed
    // certificate is its own issuer. The public key must be set before this is used.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    if (isCa) {
        addExtension(x, context, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x, context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x, context, NID_key_usage, "critical,digitalSignature");
        // Only leaf certificates carry spec.extendedKeyUsage; for a CA it is ignored.
        addExtension(x, context, NID_ext_key_usage, spec.extendedKeyUsage);
    }
    // The subject key identifier first: the authority key identifier of a self-signed
    // certificate is read from it.
    addExtension(x, context, NID_subject_key_identifier, "hash");
    // With "always", a missing issuer key identifier is an error rather than silently left out.
    addExtension(x, context, NID_authority_key_identifier, "keyid:always");
    std::string alternativeNames;
    for (const auto& dns : spec.dnsNames) {
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto& ip : spec.ipAddresses) {
        alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + ip;
    }
    if (!alternativeNames.empty()) {
        addExtension(x, context, NID_subject_alt_name, alternativeNames);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    checked(X509_sign(x, issuerKey, EVP_sha256()), "X509_sign");
    return certificate;
}

}  // namespace

std::string encryptPrivateKeyPem(const std::string& pemKey, const std::string& passphrase) {
    BioPtr in(checked(BIO_new_mem_buf(pemKey.data(), static_cast<int>(pemKey.size())), "BIO"));
    // Expects an unencrypted key: with no callback or passphrase given, OpenSSL would prompt on
    // the terminal for an encrypted one.
    EvpPkeyPtr key(
        checked(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), "reading the key"));
    BioPtr bio(checked(BIO_new(BIO_s_mem()), "BIO_new"));
    checked(
        PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                      static_cast<int>(passphrase.size()), nullptr, nullptr),
        "PEM_write_bio_PKCS8PrivateKey");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

struct CertificateAuthority::Impl {
    EvpPkeyPtr key;
    X509Ptr certificate;
    // The certificate's PEM text, made once so that certificatePem() can return a reference to it.
    std::string pem;
};

CertificateAuthority::CertificateAuthority(const std::string& commonName)
    : impl_(std::make_unique<Impl>()) {
    CertificateSpec spec;
    spec.commonName = commonName;
    // Without names the CA certificate gets no subjectAltName.
    spec.dnsNames.clear();
    spec.ipAddresses.clear();
    spec.validFrom = std::chrono::hours(-24);
    spec.validUntil = std::chrono::hours(24 * 365);
    impl_->key = generateKey();
    impl_->certificate = makeCertificate(spec, impl_->key.get(), nullptr, impl_->key.get(), true);
    impl_->pem = toPem(impl_->certificate.get());
}

// The special members are defaulted here because Impl is complete only in this file.
CertificateAuthority::~CertificateAuthority() = default;
CertificateAuthority::CertificateAuthority(CertificateAuthority&&) noexcept = default;
CertificateAuthority& CertificateAuthority::operator=(CertificateAuthority&&) noexcept = default;

const std::string& CertificateAuthority::certificatePem() const noexcept {
    return impl_->pem;
}

// Makes a new key on each call. The chain holds the leaf alone, so a client needs certificatePem()
// to verify it.
TlsIdentity CertificateAuthority::issue(const CertificateSpec& spec) const {
    EvpPkeyPtr key = generateKey();
    X509Ptr certificate =
        makeCertificate(spec, key.get(), impl_->certificate.get(), impl_->key.get(), false);
    return TlsIdentity{toPem(certificate.get()), toPem(key.get())};
}

// The certificate is its own issuer yet marked CA:FALSE, and needs no authority object.
TlsIdentity CertificateAuthority::selfSigned(const CertificateSpec& spec) {
    EvpPkeyPtr key = generateKey();
    X509Ptr certificate = makeCertificate(spec, key.get(), nullptr, key.get(), false);
    return TlsIdentity{toPem(certificate.get()), toPem(key.get())};
}

}  // namespace testsupport
