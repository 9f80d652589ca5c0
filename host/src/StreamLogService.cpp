#include "httpclient/host/StreamLogService.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <iostream>
#include <string_view>

namespace httpclient::host {

StreamLogService::StreamLogService() : StreamLogService(std::cerr) {}

// The stream is not owned, so it must outlive this object.
StreamLogService::StreamLogService(std::ostream& out) : out_(out) {}

std::string StreamLogService::levelName(SeverityLevel level) {
    switch (level) {
        case SeverityLevel::LOG_ERROR:
            return "ERROR";
        case SeverityLevel::LOG_WARNING:
            return "WARNING";
        case SeverityLevel::LOG_INFO:
            return "INFO";
        case SeverityLevel::LOG_DEBUG:
            return "DEBUG";
    }
    // Reached only by a value outside the named levels; if 7 is such a value, it prints as LEVEL7.
    return "LEVEL" + std::to_string(static_cast<unsigned>(level));
}

std::string StreamLogService::formatEntry(SeverityLevel level, const std::string& message,
                                          const std::exception_ptr& ex) {
    std::string line = levelName(level);
    line += ' ';
    // A message of several lines (a traced request head) continues on indented lines, so that
    // every entry still starts with its level; its own line end is dropped.
    std::string_view text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    for (const char c : text) {
        if (c == '\n') {
            line += "\n  ";
        } else if (c != '\r') {
            line += c;
        }
    }
    if (ex) {
        try {
            std::rethrow_exception(ex);
        } catch (const foundation::httpclient_core::HttpRequestTimeoutException& e) {
            // Its text is fixed; what libcurl said is in its detail.
            line += " (exception: ";
            line += e.what();
            if (*e.detail() != '\0') {
                line += ": ";
                line += e.detail();
            }
            line += ')';
        } catch (const std::exception& e) {
            line += " (exception: ";
            line += e.what();
            line += ')';
        } catch (...) {
            line += " (exception of unknown type)";
        }
    }
    return line;
}

void StreamLogService::Log(SeverityLevel level, const std::string& message) {
    write(formatEntry(level, message, nullptr));
}

void StreamLogService::Log(SeverityLevel level, const std::string& message,
                           const std::exception_ptr ex) {
    write(formatEntry(level, message, ex));
}

void StreamLogService::Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel level,
                           const std::string& message) {
    write(formatEntry(level, message, nullptr));
}

void StreamLogService::Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel level,
                           const std::string& message, const std::exception_ptr ex) {
    write(formatEntry(level, message, ex));
}

void StreamLogService::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Text and line end go out under one lock, so entries from several threads do not mix.
    out_ << line << '\n';
    out_.flush();
}

}  // namespace httpclient::host
