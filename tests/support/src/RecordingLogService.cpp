/*
 * Keeps log calls in memory so that a test can inspect them or wait for them. The Log overloads
 * all go through record(), which appends an Entry under mutex_ and then wakes the threads waiting
 * on logged_. The queries take the same mutex and hand back copies or plain values, so a result is
 * a snapshot that later logging does not change.
 */
#include "testsupport/RecordingLogService.hpp"

#include <algorithm>

namespace testsupport {

// Rethrows the stored exception because an exception_ptr gives no direct access to its object. A
// null pointer yields an empty string.
std::string RecordingLogService::Entry::exceptionMessage() const {
    if (!exception) {
        return {};
    }
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void RecordingLogService::Log(SeverityLevel level, const std::string& message) {
    record({level, message, nullptr, false});
}

void RecordingLogService::Log(SeverityLevel level, const std::string& message,
                              const std::exception_ptr ex) {
    record({level, message, ex, false});
}

void RecordingLogService::Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel level,
                              const std::string& message) {
    // The reference itself is dropped; only the final flag keeps the fact that one was passed.
    record({level, message, nullptr, true});
}

void RecordingLogService::Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel level,
                              const std::string& message, const std::exception_ptr ex) {
    record({level, message, ex, true});
}

void RecordingLogService::record(Entry entry) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    logged_.notify_all();
    // Runs after the entry is stored and waiters are woken, so the message is visible even when
    // the call throws.
    if (throwOnLog_.load()) {
        throw LogFailure("RecordingLogService: throwing on log as asked");
    }
}

std::vector<RecordingLogService::Entry> RecordingLogService::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> RecordingLogService::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) {
        out.push_back(entry.message);
    }
    return out;
}

bool RecordingLogService::contains(std::string_view text) const {
    return count(text) > 0;
}

// Counts matching entries, not occurrences: one message "a a" counts once for "a". Empty text
// matches every entry.
std::size_t RecordingLogService::count(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return e.message.find(text) != std::string::npos; }));
}

bool RecordingLogService::waitFor(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first sleep, so a message logged earlier returns true at
    // once.
    return logged_.wait_for(lock, timeout, [&] {
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.message.find(text) != std::string::npos;
        });
    });
}

void RecordingLogService::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace testsupport
