#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

namespace foundation::httpclient_core {

ClientConfiguration& ClientConfiguration::setCertificateFileUtf8(const std::string& path) {
    // The conversion runs before the assignment, so when it throws the earlier path stays in
    // place.
    certificateFile_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

ClientConfiguration& ClientConfiguration::setClientCertificateUtf8(
    const std::string& certificatePath, const std::string& keyPath, std::string passphrase) {
    // Converted first: an invalid path leaves the configuration as it was.
    std::u16string certificate = fl::filesystem::detail::from_utf8(certificatePath);
    std::u16string key = fl::filesystem::detail::from_utf8(keyPath);
    clientCertificateFile_ = std::move(certificate);
    clientKeyFile_ = std::move(key);
    // Unlike the two paths, the passphrase is stored byte for byte, with no conversion.
    clientKeyPassphrase_ = std::move(passphrase);
    return *this;
}

ClientConfiguration& ClientConfiguration::setCertificateDirectoryUtf8(const std::string& path) {
    certificateDirectory_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

ClientConfiguration& ClientConfiguration::setNetrcFileUtf8(const std::string& path) {
    netrcFile_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

ClientConfiguration& ClientConfiguration::setCookieFileUtf8(const std::string& path) {
    cookieFile_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

ClientConfiguration& ClientConfiguration::setHstsFileUtf8(const std::string& path) {
    hstsFile_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

ClientConfiguration& ClientConfiguration::setUnixSocketPathUtf8(const std::string& path) {
    unixSocketPath_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

ClientConfiguration& ClientConfiguration::setPinnedPublicKeyFileUtf8(const std::string& path) {
    pinnedPublicKeyFile_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

ClientConfiguration& ClientConfiguration::setProxyCertificateFileUtf8(const std::string& path) {
    proxyCertificateFile_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

}  // namespace foundation::httpclient_core
