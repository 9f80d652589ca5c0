#include "httpclient/host/ClientLogFilter.hpp"

#include <stdexcept>
#include <string_view>
#include <utility>

namespace httpclient::host {

ClientLogFilter::ClientLogFilter(std::shared_ptr<cppmicroservices::logservice::LogService> target)
    : target_(std::move(target)) {
    // Tests the member, since the parameter was emptied by the move. The Log overloads rely on
    // this and use target_ unchecked.
    if (!target_) {
        throw std::invalid_argument("ClientLogFilter needs a log service to write to");
    }
}

bool ClientLogFilter::isClientEntry(const std::string& message) {
    // The prefix is followed by a blank or ends the message: "Http Clientele" is not ours.
    constexpr std::string_view prefix(CLIENT_PREFIX);
    return message.compare(0, prefix.size(), prefix) == 0 &&
           (message.size() == prefix.size() || message[prefix.size()] == ' ');
}

void ClientLogFilter::Log(SeverityLevel level, const std::string& message) {
    if (isClientEntry(message)) {
        target_->Log(level, message);
    }
}

void ClientLogFilter::Log(SeverityLevel level, const std::string& message,
                          const std::exception_ptr ex) {
    if (isClientEntry(message)) {
        target_->Log(level, message, ex);
    }
}

void ClientLogFilter::Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
                          const std::string& message) {
    if (isClientEntry(message)) {
        target_->Log(sr, level, message);
    }
}

void ClientLogFilter::Log(const cppmicroservices::ServiceReferenceBase& sr, SeverityLevel level,
                          const std::string& message, const std::exception_ptr ex) {
    if (isClientEntry(message)) {
        target_->Log(sr, level, message, ex);
    }
}

}  // namespace httpclient::host
