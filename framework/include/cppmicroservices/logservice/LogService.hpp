#ifndef CPPMICROSERVICES_LOGSERVICE_LOGSERVICE_HPP
#define CPPMICROSERVICES_LOGSERVICE_LOGSERVICE_HPP

#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/ServiceReferenceBase.h>

#include <cstdint>
#include <exception>
#include <string>

namespace cppmicroservices {
namespace logservice {

/// Severity of a log entry; lower values are more severe.
enum class SeverityLevel : uint8_t { LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG = 4 };

/// The log service interface a host registers and bundles log through.
/// Implementations must accept calls from several threads at once.
class LogService {
public:
    virtual ~LogService() = default;

    virtual void Log(SeverityLevel level, const std::string& message) = 0;
    virtual void Log(SeverityLevel level, const std::string& message,
                     const std::exception_ptr ex) = 0;
    virtual void Log(const ServiceReferenceBase& sr, SeverityLevel level,
                     const std::string& message) = 0;
    virtual void Log(const ServiceReferenceBase& sr, SeverityLevel level,
                     const std::string& message, const std::exception_ptr ex) = 0;
};

}  // namespace logservice
}  // namespace cppmicroservices

#endif
