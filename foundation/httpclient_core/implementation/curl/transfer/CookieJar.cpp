#include "curl/transfer/CookieJar.hpp"

#include <unordered_set>
#include <utility>

namespace foundation::httpclient_core::curl {

const std::string* CookieSnapshot::find(const std::string& key) const {
    const auto found = listed_.find(key);
    return found == listed_.end() ? nullptr : &lines_[found->second];
}

std::shared_ptr<const CookieSnapshot> CookieJar::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshotLocked();
}

std::shared_ptr<const CookieSnapshot> CookieJar::snapshotLocked() const {
    if (snapshot_ == nullptr) {
        auto made = std::make_shared<CookieSnapshot>();
        made->generation_ = generation_.load(std::memory_order_relaxed);
        made->lines_.reserve(records_.size());
        made->listed_.reserve(sequenceOf_.size());
        for (const auto& [sequence, record] : records_) {
            if (!record.key.empty()) {
                made->listed_.emplace(record.key, made->lines_.size());
            }
            made->lines_.push_back(record.line);
        }
        snapshot_ = std::move(made);
    }
    return snapshot_;
}

void CookieJar::changedLocked() noexcept {
    snapshot_.reset();
    generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool CookieJar::putLocked(std::string key, long long expiry, std::string line) {
    const auto known = sequenceOf_.find(key);
    if (known != sequenceOf_.end()) {
        Record& record = records_.at(known->second);
        if (record.line == line) {
            return false;
        }
        record.line = std::move(line);
        record.expiry = expiry;
        return true;
    }
    const std::uint64_t sequence = nextSequence_;
    const auto placed = records_.emplace(sequence, Record{std::move(line), key, expiry}).first;
    try {
        sequenceOf_.emplace(std::move(key), sequence);
    } catch (...) {
        records_.erase(placed);
        throw;
    }
    ++nextSequence_;
    return true;
}

bool CookieJar::removeLocked(const std::string& key) {
    const auto known = sequenceOf_.find(key);
    if (known == sequenceOf_.end()) {
        return false;
    }
    records_.erase(known->second);
    sequenceOf_.erase(known);
    return true;
}

std::shared_ptr<const CookieSnapshot> CookieJar::merge(const CookieSnapshot& given,
                                                       const std::vector<std::string_view>& listed,
                                                       std::time_t now) {
    // The engine's cookies, in the order it lists them: those of one site in the order they
    // were made, so that new ones are recorded in that order.
    struct Listed {
        CookieLine cookie;
        std::string_view line;
    };
    std::vector<Listed> cookies;
    cookies.reserve(listed.size());
    for (const std::string_view line : listed) {
        std::optional<CookieLine> cookie = CookieLine::parse(line);
        if (cookie && !cookie->hasExpired(now)) {
            cookies.push_back(Listed{std::move(*cookie), line});
        }
    }
    std::unordered_set<std::string_view> present;
    present.reserve(cookies.size());
    for (const Listed& each : cookies) {
        present.insert(each.cookie.key);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    const bool wasCurrent = given.generation() == generation_.load(std::memory_order_relaxed);
    bool changed = false;
    for (const Listed& each : cookies) {
        const std::string* before = given.find(each.cookie.key);
        if (before != nullptr && *before == each.line) {
            continue;  // as given: a change another handle made since stays
        }
        changed = putLocked(each.cookie.key, each.cookie.expiry, std::string(each.line)) || changed;
    }
    for (const auto& [key, index] : given.listed()) {
        if (present.count(key) == 0) {
            changed = removeLocked(key) || changed;
        }
    }
    if (changed) {
        changedLocked();
    }
    return wasCurrent ? snapshotLocked() : nullptr;
}

void CookieJar::put(const CookieLine& cookie, std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (putLocked(cookie.key, cookie.expiry, std::move(line))) {
        changedLocked();
    }
}

void CookieJar::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (removeLocked(key)) {
        changedLocked();
    }
}

void CookieJar::keepUnlisted(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace(nextSequence_, Record{std::move(line), std::string(), 0});
    ++nextSequence_;
    changedLocked();
}

void CookieJar::settle(const std::vector<std::string>& listed, std::time_t now) {
    std::vector<std::pair<CookieLine, const std::string*>> cookies;
    cookies.reserve(listed.size());
    for (const std::string& line : listed) {
        std::optional<CookieLine> cookie = CookieLine::parse(line);
        if (cookie && !cookie->hasExpired(now)) {
            cookies.emplace_back(std::move(*cookie), &line);
        }
    }
    std::unordered_map<std::string_view, const std::string*> wanted;
    wanted.reserve(cookies.size());
    for (const auto& [cookie, line] : cookies) {
        wanted[cookie.key] = line;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    for (auto record = records_.begin(); record != records_.end();) {
        if (record->second.key.empty()) {
            ++record;
            continue;
        }
        const auto found = wanted.find(record->second.key);
        if (found == wanted.end()) {
            sequenceOf_.erase(record->second.key);
            record = records_.erase(record);
            continue;
        }
        ++record;
    }
    for (auto& [cookie, line] : cookies) {
        if (wanted.at(cookie.key) == line) {  // the last line of a key, as libcurl keeps it
            putLocked(cookie.key, cookie.expiry, *line);
        }
    }
    changedLocked();
}

std::string CookieJar::savedLines(std::time_t now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto& [sequence, record] : records_) {
        if (record.key.empty() ||
            (record.expiry != 0 && record.expiry < static_cast<long long>(now))) {
            continue;
        }
        text += record.line;
        text += '\n';
    }
    return text;
}

}  // namespace foundation::httpclient_core::curl
