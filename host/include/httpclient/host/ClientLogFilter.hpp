#pragma once

#include <cppmicroservices/logservice/LogService.hpp>

#include <exception>
#include <memory>
#include <string>

namespace httpclient::host {

/// A log service that passes on only the client's own entries (those whose message starts with
/// "Http Client") to another log service and drops the rest.
///
/// The framework's Declarative Services runtime logs its own entries ("Notify UNSATISFIED for
/// reference ...", at debug level) through every log service a host registers; a host that
/// shows the client's log to a user wraps its log service in this filter.
/// Distinct objects: safe. Shared objects: safe when the wrapped service is.
class ClientLogFilter : public cppmicroservices::logservice::LogService {
public:
    using SeverityLevel = cppmicroservices::logservice::SeverityLevel;

    /// The prefix of every entry the client writes.
    static constexpr const char* CLIENT_PREFIX = "Http Client";

    /// @throws std::invalid_argument for a null target.
    explicit ClientLogFilter(std::shared_ptr<cppmicroservices::logservice::LogService> target);

    void Log(SeverityLevel level, const std::string& message) override;
    void Log(SeverityLevel level, const std::string& message, const std::exception_ptr ex) override;
    void Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
             const std::string& message) override;
    void Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
             const std::string& message, const std::exception_ptr ex) override;

    /// Whether message is one of the client's entries.
    static bool isClientEntry(const std::string& message);

private:
    std::shared_ptr<cppmicroservices::logservice::LogService> target_;
};

}  // namespace httpclient::host
