#include "curl/transfer/TlsMaterial.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/PinnedPublicKey.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>
#include <fl/filesystem/detail/PathConversion.hpp>

#include <stdexcept>

namespace foundation::httpclient_core::curl {

namespace {

std::string pathOf(const std::u16string& path) {
    return fl::filesystem::detail::make_access_form(fl::filesystem::detail::to_filesystem(path));
}

// The file's bytes, or nothing with the reason in failure.
std::string readTlsFile(const char* setting, const std::u16string& name, std::string& failure) {
    try {
        return fl::filesystem::readNamedFile(pathOf(name), TlsMaterial::MAX_FILE_SIZE,
                                             fl::filesystem::Waiting::bounded());
    } catch (const fl::filesystem::FileError& error) {
        failure = std::string(setting) + " " + error.what();
    }
    return {};
}

// Bytes held by the material as a blob option; libcurl keeps a copy. Nothing to give (a file
// that could not be read, or an empty one) still makes a blob, which libcurl fails to load
// where it needs it, as it failed an empty file: one line end, since libcurl 8.x refuses a
// blob of no bytes when it is set.
void setBlob(CurlEasyHandle& handle, CURLoption option, const std::string& bytes) {
    static char nothing[] = "\n";
    curl_blob blob{bytes.empty() ? nothing : const_cast<char*>(bytes.data()),
                   bytes.empty() ? 1 : bytes.size(), CURL_BLOB_COPY};
    handle.setOption(option, &blob);
}

// A digest no public key has (the SHA-256 of nothing is not the digest of any key): the pin
// of a file that gave none.
constexpr const char* UNMATCHABLE_DIGEST = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

}  // namespace

TlsMaterial::TlsMaterial(const ClientConfiguration& configuration)
    : certificateFile_(configuration.certificateFile()),
      clientCertificateFile_(configuration.clientCertificateFile()),
      clientKeyFile_(configuration.clientKeyFile()),
      pinnedPublicKeyFile_(configuration.pinnedPublicKeyFile()),
      proxyCertificateFile_(configuration.proxyCertificateFile()) {
    try {
        if (!proxyCertificateFile_.empty()) {
            proxyCertificates_ = readTlsFile("proxyCertificateFile", proxyCertificateFile_,
                                             proxyCertificatesFailure_);
        }
        if (!pinnedPublicKeyFile_.empty()) {
            const std::string key =
                readTlsFile("pinnedPublicKeyFile", pinnedPublicKeyFile_, pinFailure_);
            if (pinFailure_.empty()) {
                try {
                    pinnedKeyDigest_ = publicKeyDigest(key);
                } catch (const std::invalid_argument& error) {
                    pinFailure_ = std::string("pinnedPublicKeyFile \"") +
                                  pathOf(pinnedPublicKeyFile_) + "\": " + error.what();
                }
            }
            if (!pinFailure_.empty()) {
                pinnedKeyDigest_ = UNMATCHABLE_DIGEST;
            }
        }
        if (!certificateFile_.empty()) {
            certificates_ = readTlsFile("certificateFile", certificateFile_, certificatesFailure_);
        }
        if (!clientCertificateFile_.empty()) {
            clientCertificate_ =
                readTlsFile("clientCertificateFile", clientCertificateFile_, identityFailure_);
            if (clientKeyFile_.empty()) {
                clientKey_ = clientCertificate_;  // the key is in the certificate's file
            } else if (identityFailure_.empty()) {
                clientKey_ = readTlsFile("clientKeyFile", clientKeyFile_, identityFailure_);
            }
            if (!identityFailure_.empty()) {
                // Neither goes to libcurl then: without its certificate a key is no identity.
                clientCertificate_.clear();
                clientKey_.clear();
            }
        }
    } catch (const std::invalid_argument& error) {
        invalidPath_ = error.what();
    }
}

bool TlsMaterial::serves(const ClientConfiguration& configuration) const {
    return configuration.certificateFile() == certificateFile_ &&
           configuration.clientCertificateFile() == clientCertificateFile_ &&
           configuration.clientKeyFile() == clientKeyFile_ &&
           configuration.pinnedPublicKeyFile() == pinnedPublicKeyFile_ &&
           configuration.proxyCertificateFile() == proxyCertificateFile_;
}

void TlsMaterial::apply(CurlEasyHandle& handle) const {
    if (!invalidPath_.empty()) {
        // As when a path option cannot be set: the handle does not take the configuration.
        throw std::invalid_argument(invalidPath_);
    }
    if (certificateFile_.empty()) {
        handle.setOption(CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    } else {
        setBlob(handle, CURLOPT_CAINFO_BLOB, certificates_);
    }
    if (proxyCertificateFile_.empty()) {
        handle.setOption(CURLOPT_PROXY_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    } else {
        setBlob(handle, CURLOPT_PROXY_CAINFO_BLOB, proxyCertificates_);
    }
    if (clientCertificateFile_.empty()) {
        handle.setOption(CURLOPT_SSLCERT_BLOB, static_cast<curl_blob*>(nullptr));
        handle.setOption(CURLOPT_SSLKEY_BLOB, static_cast<curl_blob*>(nullptr));
        return;
    }
    setBlob(handle, CURLOPT_SSLCERT_BLOB, clientCertificate_);
    handle.setOption(CURLOPT_SSLCERTTYPE, "PEM");
    setBlob(handle, CURLOPT_SSLKEY_BLOB, clientKey_);
    handle.setOption(CURLOPT_SSLKEYTYPE, "PEM");
}

const std::string& TlsMaterial::failureFor(CURLcode code) const noexcept {
    static const std::string none;
    if (code == CURLE_SSL_CACERT_BADFILE) {
        return certificatesFailure_.empty() ? proxyCertificatesFailure_ : certificatesFailure_;
    }
    if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        return pinFailure_;
    }
    if (code == CURLE_SSL_CERTPROBLEM) {
        return identityFailure_;
    }
    return none;
}

}  // namespace foundation::httpclient_core::curl
