#include "curl/transfer/ConfigurationCheck.hpp"

#include <fl/filesystem/detail/PathConversion.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

namespace foundation::httpclient_core::curl {

namespace {

[[noreturn]] void refuse(const char* setting, const std::string& why) {
    throw std::invalid_argument(std::string("ClientConfiguration: ") + setting + " " + why);
}

void checkNotNegative(const char* setting, std::chrono::milliseconds value) {
    if (value.count() < 0) {
        refuse(setting, std::to_string(value.count()) + " ms is negative");
    }
}

void checkSize(const char* setting, std::uint64_t value, std::uint64_t limit) {
    if (value == 0 || value > limit) {
        refuse(setting, std::to_string(value) + " is outside 1.." + std::to_string(limit));
    }
}

}  // namespace

void checkConfiguration(const ClientConfiguration& configuration) {
    if (configuration.maxRedirects() < -1) {
        refuse("maxRedirects",
               std::to_string(configuration.maxRedirects()) + " is below -1 (no limit)");
    }
    if (configuration.idleSpeed() < 0) {
        refuse("idleSpeed", std::to_string(configuration.idleSpeed()) + " B/s is negative");
    }
    checkNotNegative("connectTimeout", configuration.connectTimeout());
    checkNotNegative("transferTimeout", configuration.transferTimeout());
    checkNotNegative("idleTimeout", configuration.idleTimeout());
    const std::u16string& file = configuration.certificateFile();
    if (file.find(u'\0') != std::u16string::npos) {
        refuse("certificateFile", "holds a NUL character");
    }
    try {
        static_cast<void>(fl::filesystem::detail::to_filesystem(file));
    } catch (const std::invalid_argument& failure) {
        refuse("certificateFile", std::string("is not a valid path: ") + failure.what());
    }
}

void checkPoolSizes(const ClientConfiguration& configuration) {
    checkSize("maxThreads", configuration.maxThreads(), ClientConfiguration::MAX_THREADS_LIMIT);
    checkSize("maxRequestsPerThread", configuration.maxRequestsPerThread(),
              ClientConfiguration::MAX_REQUESTS_PER_THREAD_LIMIT);
}

}  // namespace foundation::httpclient_core::curl
