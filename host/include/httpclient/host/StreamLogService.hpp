#pragma once

#include <cppmicroservices/logservice/LogService.hpp>

#include <exception>
#include <iosfwd>
#include <mutex>
#include <string>

namespace httpclient::host {

/// A log service that writes one line per entry to a stream: the level name (ERROR, WARNING,
/// INFO, DEBUG), the message and, when an exception is attached, its what(). A message of
/// several lines continues on lines indented by two blanks; carriage returns are dropped.
///
/// The stream is not owned and must outlive the service. Each entry is written and flushed as a
/// whole under a lock, so lines from several threads never mix.
/// Distinct objects: safe. Shared objects: safe.
class StreamLogService : public cppmicroservices::logservice::LogService {
public:
    using SeverityLevel = cppmicroservices::logservice::SeverityLevel;

    /// Writes to std::cerr.
    StreamLogService();
    explicit StreamLogService(std::ostream& out);

    void Log(SeverityLevel level, const std::string& message) override;
    void Log(SeverityLevel level, const std::string& message, const std::exception_ptr ex) override;
    /// The service reference is not shown: the entries of this process's bundles are told apart
    /// by their text.
    void Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
             const std::string& message) override;
    void Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
             const std::string& message, const std::exception_ptr ex) override;

    /// "ERROR", "WARNING", "INFO", "DEBUG"; "LEVEL<n>" for a value outside the enumeration.
    static std::string levelName(SeverityLevel level);
    /// The text written for an entry, without its final line end.
    static std::string formatEntry(SeverityLevel level, const std::string& message,
                                   const std::exception_ptr& ex);

private:
    void write(const std::string& line);

    std::ostream& out_;
    std::mutex mutex_;
};

}  // namespace httpclient::host
