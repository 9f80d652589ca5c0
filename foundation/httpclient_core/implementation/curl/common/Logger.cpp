#include "curl/common/Logger.hpp"

#include <cstdlib>

namespace foundation::httpclient_core::curl {

Logger Logger::fromEnvironment(std::shared_ptr<LogService> service) {
    const bool requested = std::getenv(VERBOSE_VARIABLE) != nullptr;
    return Logger(std::move(service), requested);
}

void Logger::write(cppmicroservices::logservice::SeverityLevel level, const std::string& message,
                   const std::exception_ptr& ex) const noexcept {
    try {
        const std::string line = "Http Client -- " + message;
        if (ex) {
            service_->Log(level, line, ex);
        } else {
            service_->Log(level, line);
        }
    } catch (...) {
        // A failing log service must not turn a working request into a failed one.
    }
}

}  // namespace foundation::httpclient_core::curl
