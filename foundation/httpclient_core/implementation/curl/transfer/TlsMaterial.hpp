#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;

/// What the TLS files of one configuration hold (its certificateFile, clientCertificateFile,
/// clientKeyFile, pinnedPublicKeyFile and proxyCertificateFile), read once when the configuration
/// is taken: a client's when it is made or set, a request's own when the request is set up. libcurl
/// gets the bytes (CURLOPT_CAINFO_BLOB, CURLOPT_SSLCERT_BLOB, CURLOPT_SSLKEY_BLOB) instead of the
/// names: OpenSSL would open the files again at every handshake, on the thread that drives the
/// transfer (a request's I/O thread), where a FIFO among them would stop that thread for ever and a
/// large file would be read without a bound. A file changed later counts from the next time its
/// configuration is set.
///
/// The files are read by fl::filesystem::readNamedFile's rules, waiting for nothing: a FIFO, a
/// socket, a directory or a file over MAX_FILE_SIZE cannot be read. libcurl then gets empty
/// bytes in its place, and fails the transfers that need the file as it failed them when it
/// read the file itself: at the TLS handshake, with CURLE_SSL_CACERT_BADFILE for the CA file
/// (unless verification is off) and CURLE_SSL_CERTPROBLEM for the client's certificate or key.
/// failureFor() says which file and why. A pinning file that cannot be read, or holds no public
/// key, pins a key no server has: its handshakes fail with CURLE_SSL_PINNEDPUBKEYNOTMATCH.
///
/// A CA directory stays OpenSSL's (CURLOPT_CAPATH): it looks up the "<hash>.N" names of the
/// issuers it needs there, during verification, and a directory cannot be read whole.
/// Distinct objects: safe. Shared objects: safe for const access.
class TlsMaterial {
public:
    /// The largest TLS file read: 4 MiB, some thirty times the system's whole CA bundle
    /// (libcurl takes at most about 8 MB as bytes).
    static constexpr std::uint64_t MAX_FILE_SIZE = 4ULL * 1024 * 1024;

    /// Reads the configuration's files; a failure is kept, not thrown (see the class).
    /// @throws std::bad_alloc
    explicit TlsMaterial(const ClientConfiguration& configuration);
    TlsMaterial(const TlsMaterial&) = delete;
    TlsMaterial& operator=(const TlsMaterial&) = delete;

    /// Whether it was read for a configuration that names the same files, and so serves this
    /// one too.
    bool serves(const ClientConfiguration& configuration) const;

    /// Puts the CA file's, the proxy CA file's and the client's certificate and key bytes on a
    /// handle (libcurl copies them), or takes them off where the configuration names none.
    /// @throws CurlRuntimeException; std::invalid_argument when a file's name is no path (the
    ///         configuration check refuses such names first).
    void apply(CurlEasyHandle& handle) const;

    /// Which file a transfer that ended with code failed for, and why, when it is one that
    /// could not be read ("certificateFile \"...\": is a FIFO ..."); empty otherwise.
    const std::string& failureFor(CURLcode code) const noexcept;

    /// The base64 SHA-256 digest of the pinning file's public key; empty without a file.
    const std::string& pinnedKeyDigest() const noexcept { return pinnedKeyDigest_; }
    /// Whether a proxyCertificateFile is named (its bytes then vouch for TLS proxies).
    bool hasProxyCertificates() const noexcept { return !proxyCertificateFile_.empty(); }

private:
    std::u16string certificateFile_;
    std::u16string clientCertificateFile_;
    std::u16string clientKeyFile_;
    std::u16string pinnedPublicKeyFile_;
    std::u16string proxyCertificateFile_;
    std::string certificates_;
    std::string proxyCertificates_;
    std::string pinnedKeyDigest_;
    std::string clientCertificate_;
    std::string clientKey_;
    // Why a file could not be read; empty when it could (or is not named).
    std::string certificatesFailure_;
    std::string identityFailure_;
    std::string proxyCertificatesFailure_;
    std::string pinFailure_;
    // Why a file's name is no path; empty when they all are.
    std::string invalidPath_;
};

}  // namespace foundation::httpclient_core::curl
