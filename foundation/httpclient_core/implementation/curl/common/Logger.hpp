#pragma once

#include <cppmicroservices/logservice/LogService.hpp>

#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace foundation::httpclient_core::curl {

/// The client's handle on the injected log service, copied into every object that logs.
/// Lines are written only when the verbose flag is on (warnings always), each as
/// "Http Client -- " + message.
/// A log service that throws never disturbs the caller: logging swallows its exceptions.
/// Distinct objects: safe. Shared objects: safe (the flag never changes after construction).
class Logger {
public:
    using LogService = cppmicroservices::logservice::LogService;

    /// The environment variable whose presence (with any value) turns verbose logging on.
    static constexpr const char* VERBOSE_VARIABLE = "ZQ_VERBOSE_HTTPCLIENT_CORE";

    /// A silent logger: no log service, verbose off.
    Logger() = default;
    Logger(std::shared_ptr<LogService> service, bool verbose)
        : service_(std::move(service)), verbose_(verbose && service_ != nullptr) {}

    /// A logger for a client: verbose when a service is given and the variable is set now.
    static Logger fromEnvironment(std::shared_ptr<LogService> service);

    bool isVerbose() const noexcept { return verbose_; }
    const std::shared_ptr<LogService>& service() const noexcept { return service_; }

    /// Writes the parts, streamed one after another, at LOG_DEBUG.
    template <class... Parts>
    void debug(const Parts&... parts) const noexcept {
        if (verbose_) {
            write(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG, compose(parts...),
                  nullptr);
        }
    }

    /// Writes the parts at LOG_WARNING whenever a log service is there, verbose or not: for
    /// what a host must hear about even with tracing off (a security setting turned down).
    template <class... Parts>
    void warning(const Parts&... parts) const noexcept {
        if (service_ != nullptr) {
            write(cppmicroservices::logservice::SeverityLevel::LOG_WARNING, compose(parts...),
                  nullptr);
        }
    }

    /// Writes the parts at LOG_ERROR with the exception attached.
    template <class... Parts>
    void error(const std::exception_ptr& ex, const Parts&... parts) const noexcept {
        if (verbose_) {
            write(cppmicroservices::logservice::SeverityLevel::LOG_ERROR, compose(parts...), ex);
        }
    }

private:
    template <class... Parts>
    static std::string compose(const Parts&... parts) noexcept {
        try {
            std::ostringstream out;
            (out << ... << parts);
            return out.str();
        } catch (...) {
            return {};
        }
    }
    void write(cppmicroservices::logservice::SeverityLevel level, const std::string& message,
               const std::exception_ptr& ex) const noexcept;

    std::shared_ptr<LogService> service_;
    bool verbose_ = false;
};

}  // namespace foundation::httpclient_core::curl
