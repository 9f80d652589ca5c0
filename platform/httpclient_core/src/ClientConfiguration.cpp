#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

namespace foundation::httpclient_core {

ClientConfiguration& ClientConfiguration::setCertificateFileUtf8(const std::string& path) {
    certificateFile_ = fl::filesystem::detail::from_utf8(path);
    return *this;
}

}  // namespace foundation::httpclient_core
