#include "curl/transfer/HstsStore.hpp"

#include "curl/transfer/StrictTransportSecurity.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>
#include <fl/filesystem/NamedFileWrite.hpp>
#include <fl/filesystem/detail/PathConversion.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace foundation::httpclient_core::curl {

namespace {

// The bounds of libcurl's own reader of such a file (MAX_HSTS_HOSTLEN, MAX_HSTS_DATELEN): a
// longer name or date makes the line one it skips.
constexpr std::size_t LONGEST_NAME = 256;
constexpr std::size_t LONGEST_DATE = 64;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A line as libcurl's reader takes it: the name (a leading dot for includeSubDomains) and the
// date in double quotes, "unlimited" or a date libcurl reads (its own "YYYYMMDD HH:MM:SS").
// False for a line it skips.
bool parseLine(std::string_view line, HstsEntry& entry) {
    std::size_t at = 0;
    while (at < line.size() && isSpace(line[at])) {
        ++at;
    }
    const std::size_t nameStart = at;
    while (at < line.size() && !isSpace(line[at])) {
        ++at;
    }
    std::string_view name = line.substr(nameStart, at - nameStart);
    if (name.empty() || name.front() == '#' || name.size() > LONGEST_NAME) {
        return false;
    }
    while (at < line.size() && isSpace(line[at])) {
        ++at;
    }
    if (at >= line.size() || line[at] != '"') {
        return false;
    }
    const std::size_t dateStart = ++at;
    while (at < line.size() && line[at] != '"') {
        ++at;
    }
    const std::string date(line.substr(dateStart, at - dateStart));
    if (date.empty() || date.size() > LONGEST_DATE) {
        return false;
    }
    entry.includeSubDomains = name.front() == '.';
    if (entry.includeSubDomains) {
        name.remove_prefix(1);
    }
    const std::optional<std::string> host = hstsHostName(name);
    if (!host) {
        return false;
    }
    entry.host = *host;
    if (date == "unlimited") {
        entry.expires = HstsStore::UNLIMITED;
    } else {
        const time_t parsed = curl_getdate(date.c_str(), nullptr);
        if (parsed < 0) {
            return false;  // libcurl keeps it as expired already
        }
        entry.expires = static_cast<std::int64_t>(parsed);
    }
    return true;
}

std::string formatLine(const HstsEntry& entry) {
    std::string line = entry.includeSubDomains ? "." : "";
    line += entry.host;
    if (entry.expires == HstsStore::UNLIMITED) {
        return line + " \"unlimited\"";
    }
    const auto stamp = static_cast<time_t>(entry.expires);
    std::tm utc{};
    if (gmtime_r(&stamp, &utc) == nullptr) {
        return line + " \"unlimited\"";  // past any date a calendar holds
    }
    char date[40];
    std::snprintf(date, sizeof date, " \"%d%02d%02d %02d:%02d:%02d\"", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return line + date;
}

}  // namespace

std::shared_ptr<HstsStore> HstsStore::forConfiguration(const ClientConfiguration& configuration,
                                                       const Logger& logger) {
    if (!configuration.keepsHsts()) {
        return nullptr;
    }
    std::string file;
    if (!configuration.hstsFile().empty()) {
        file = fl::filesystem::detail::make_access_form(
            fl::filesystem::detail::to_filesystem(configuration.hstsFile()));
    }
    return std::make_shared<HstsStore>(configuration.hstsFile(), std::move(file), logger);
}

bool HstsStore::matches(const HstsStore* store, const ClientConfiguration& configuration) {
    if (store == nullptr || !configuration.keepsHsts()) {
        return store == nullptr && !configuration.keepsHsts();
    }
    return store->configured_ == configuration.hstsFile();
}

HstsStore::HstsStore(std::u16string configured, std::string file, Logger logger)
    : configured_(std::move(configured)), logger_(std::move(logger)), file_(std::move(file)) {
    if (file_.empty()) {
        return;
    }
    std::string content;
    try {
        // Never waits: a change of settings holds a lock while it reads.
        content = fl::filesystem::readNamedFile(file_, ClientConfiguration::MAX_HSTS_FILE_SIZE,
                                                fl::filesystem::Waiting::bounded());
    } catch (const fl::filesystem::FileError& failure) {
        if (failure.isMissing()) {
            return;  // not written yet: the cache starts empty
        }
        // A cache that exists but cannot be read would otherwise be overwritten with what this
        // client alone learns.
        throw std::invalid_argument("ClientConfiguration: hstsFile \"" + file_ +
                                    "\" cannot be read: " + failure.reason());
    }
    load(content);
    logger_.debug("Loaded ", entries_.size(), " HSTS entries from ", file_);
}

HstsStore::~HstsStore() {
    saveQuietly();
}

void HstsStore::load(std::string_view content) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        HstsEntry entry;
        if (!parseLine(line, entry) || entry.expires <= now) {
            continue;
        }
        // A name given twice keeps the later end, as libcurl's reader does.
        const auto known = findLocked(entry.host);
        if (known != entries_.end()) {
            known->expires = std::max(known->expires, entry.expires);
        } else {
            entries_.push_back(std::move(entry));
        }
    }
}

std::vector<HstsEntry>::iterator HstsStore::findLocked(const std::string& host) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&host](const HstsEntry& entry) { return entry.host == host; });
}

void HstsStore::dropExpiredLocked(std::int64_t now) const {
    // An entry that ends is gone from every engine at the same moment: no generation needed.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [now](const HstsEntry& entry) { return entry.expires <= now; }),
                   entries_.end());
}

std::shared_ptr<const HstsStore::View> HstsStore::view(std::int64_t now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t generation = generation_.load(std::memory_order_relaxed);
    if (view_ != nullptr && view_->generation == generation && now < view_->exactUntil) {
        return view_;
    }
    dropExpiredLocked(now);
    auto made = std::make_shared<View>();
    made->generation = generation;
    made->entries = entries_;
    for (const HstsEntry& entry : entries_) {
        made->exactUntil = std::min(made->exactUntil, entry.expires);
    }
    view_ = std::move(made);
    return view_;
}

void HstsStore::learn(const std::vector<Seen>& seen, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool changed = false;
    dropExpiredLocked(now);
    for (const Seen& header : seen) {
        const std::optional<StrictTransportSecurity> policy =
            parseStrictTransportSecurity(header.value);
        if (!policy) {
            continue;
        }
        const auto known = findLocked(header.host);
        if (policy->maxAge == 0) {
            // The end of the policy for this very name, not for a parent's subdomains.
            if (known != entries_.end()) {
                entries_.erase(known);
                changed = true;
            }
            continue;
        }
        const std::int64_t expires =
            policy->maxAge > UNLIMITED - 1 - now ? UNLIMITED - 1 : now + policy->maxAge;
        if (known == entries_.end()) {
            entries_.push_back(HstsEntry{header.host, policy->includeSubDomains, expires});
            changed = true;
            continue;
        }
        // A narrower or shorter policy must reach the engines at once; one that only lasts
        // longer reaches each when its view ends (View::exactUntil).
        changed = changed || known->includeSubDomains != policy->includeSubDomains ||
                  expires < known->expires;
        known->includeSubDomains = policy->includeSubDomains;
        known->expires = expires;
    }
    if (changed) {
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
}

std::vector<HstsEntry> HstsStore::entries(std::int64_t now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    dropExpiredLocked(now);
    return entries_;
}

void HstsStore::forgetFile() noexcept {
    std::lock_guard<std::mutex> lock(saving_);
    file_.clear();
}

void HstsStore::saveQuietly() noexcept {
    try {
        save();
    } catch (const std::exception& failure) {
        logger_.debug("HSTS cache not saved: ", failure.what());
    } catch (...) {
        logger_.debug("HSTS cache not saved");
    }
}

void HstsStore::save() {
    std::lock_guard<std::mutex> serial(saving_);
    if (file_.empty()) {
        return;
    }
    std::string text =
        "# HSTS cache (https://curl.se/docs/hsts.html)\n"
        "# Written by the Quillmark HTTP client. Edit at your own risk.\n";
    for (const HstsEntry& entry : entries(static_cast<std::int64_t>(std::time(nullptr)))) {
        text += formatLine(entry);
        text += '\n';
    }
    fl::filesystem::WholeFileWrite how;
    how.newFileMode = 0600;
    // Never waits for ever: saves run in destructors and under the lock of a change of
    // settings. A FIFO without a reader is an error, not a wait.
    how.waiting = fl::filesystem::Waiting::bounded();
    try {
        fl::filesystem::writeNamedFile(file_, text, how);
    } catch (const fl::filesystem::FileError& failure) {
        throw std::runtime_error(std::string("HSTS file ") + failure.what());
    }
    logger_.debug("Saved the HSTS cache to ", file_);
}

}  // namespace foundation::httpclient_core::curl
