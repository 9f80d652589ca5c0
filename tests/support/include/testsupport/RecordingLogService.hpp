#pragma once

#include <cppmicroservices/logservice/LogService.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// A LogService that keeps every entry in memory for tests to inspect.
/// Distinct objects: safe. Shared objects: safe (every operation may be called from any
/// thread, also while others log).
class RecordingLogService : public cppmicroservices::logservice::LogService {
public:
    using SeverityLevel = cppmicroservices::logservice::SeverityLevel;

    struct Entry {
        SeverityLevel level;
        std::string message;
        /// Null unless the exception-taking Log form was used with one.
        std::exception_ptr exception;
        bool withServiceReference = false;

        /// what() of the exception, or the empty text.
        std::string exceptionMessage() const;
    };

    /// The error thrown from Log while throwing is switched on.
    class LogFailure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    void Log(SeverityLevel level, const std::string& message) override;
    void Log(SeverityLevel level, const std::string& message, const std::exception_ptr ex) override;
    void Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
             const std::string& message) override;
    void Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
             const std::string& message, const std::exception_ptr ex) override;

    std::vector<Entry> entries() const;
    std::vector<std::string> messages() const;
    /// Whether any message contains the text.
    bool contains(std::string_view text) const;
    /// How many messages contain the text.
    std::size_t count(std::string_view text) const;
    /// Waits until a message containing the text is logged. @return false on timeout.
    bool waitFor(std::string_view text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();

    /// While on, every Log call records its entry and then throws LogFailure.
    void setThrowOnLog(bool on) noexcept { throwOnLog_.store(on); }

private:
    void record(Entry entry);

    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::vector<Entry> entries_;
    std::atomic<bool> throwOnLog_{false};
};

}  // namespace testsupport
