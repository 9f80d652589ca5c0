#include "curl/transfer/WaitingLine.hpp"

#include "curl/common/FaultInjection.hpp"

#include <utility>

namespace foundation::httpclient_core::curl {

WaitingLine::Host& WaitingLine::host(const std::string& key) {
    const auto found = hosts_.find(key);
    if (found != hosts_.end()) {
        return found->second;
    }
    faults::allocationPoint();
    // Made whole before it enters the table: a failure leaves no record without its key.
    return hosts_.emplace(key, HostLoad{key, 0, {}}).first->second;
}

namespace {

// Records of hosts with nothing running or waiting are kept up to this many, so that a client
// that sends one request after another to a few hosts does not make and drop one each time;
// past it, one goes as soon as it is idle.
constexpr std::size_t IDLE_HOSTS_KEPT = 64;

}  // namespace

void WaitingLine::forgetIfIdle(Host& host) noexcept {
    if (host.running == 0 && host.waiting.empty() && hosts_.size() > IDLE_HOSTS_KEPT) {
        hosts_.erase(host.key);
    }
}

void WaitingLine::ended(Host& host) noexcept {
    --running_;
    --host.running;
    forgetIfIdle(host);
}

void WaitingLine::push(std::unique_ptr<WaitingTransfer>& transfer, Host& host) {
    const std::uint64_t place = nextPlace_;
    const std::uint64_t id = transfer->id();
    faults::allocationPoint();
    const auto byId = byId_.emplace(id, place);
    try {
        faults::allocationPoint();
        host.waiting.insert(place);
        try {
            faults::allocationPoint();
            entries_.emplace(place, Entry{std::move(transfer), nullptr, &host});
        } catch (...) {
            host.waiting.erase(place);
            throw;
        }
    } catch (...) {
        byId_.erase(byId);
        throw;
    }
    ++nextPlace_;
}

void WaitingLine::push(Caller& caller, Host& host) {
    const std::uint64_t place = nextPlace_;
    faults::allocationPoint();
    host.waiting.insert(place);
    try {
        faults::allocationPoint();
        entries_.emplace(place, Entry{nullptr, &caller, &host});
    } catch (...) {
        host.waiting.erase(place);
        throw;
    }
    ++nextPlace_;
}

void WaitingLine::detach(Entry& entry, std::uint64_t place) noexcept {
    Host* host = std::exchange(entry.host, nullptr);
    host->waiting.erase(place);
    forgetIfIdle(*host);
}

WaitingLine::Entry WaitingLine::take(std::map<std::uint64_t, Entry>::iterator place) noexcept {
    Entry entry = std::move(place->second);
    const std::uint64_t at = place->first;
    entries_.erase(place);
    if (entry.transfer) {
        const auto ids = byId_.equal_range(entry.transfer->id());
        for (auto byId = ids.first; byId != ids.second; ++byId) {
            if (byId->second == at) {
                byId_.erase(byId);
                break;
            }
        }
    }
    // The host stays with the entry: its request starts on it or is dropped by the caller.
    entry.host->waiting.erase(at);
    return entry;
}

std::uint64_t WaitingLine::oldestStartable() const noexcept {
    if (entries_.empty() || (inFlight_ != 0 && running_ >= inFlight_)) {
        return NONE;
    }
    if (perHost_ == 0) {
        return entries_.begin()->first;
    }
    // The oldest head of a host below its limit: only the hosts with requests running or
    // waiting have records, so this looks at those alone, never at the line behind a full host.
    std::uint64_t oldest = NONE;
    for (const auto& [key, host] : hosts_) {
        if (!host.waiting.empty() && host.running < perHost_ && *host.waiting.begin() < oldest) {
            oldest = *host.waiting.begin();
        }
    }
    return oldest;
}

bool WaitingLine::takeStartable(Entry& entry) noexcept {
    const std::uint64_t oldest = oldestStartable();
    if (oldest == NONE) {
        return false;
    }
    entry = take(entries_.find(oldest));
    return true;
}

std::unique_ptr<WaitingTransfer> WaitingLine::takeTransfer(std::uint64_t id) noexcept {
    const auto byId = byId_.find(id);
    if (byId == byId_.end()) {
        return nullptr;
    }
    const auto place = entries_.find(byId->second);
    if (place == entries_.end()) {
        byId_.erase(byId);
        return nullptr;
    }
    Entry entry = take(place);
    forgetIfIdle(*std::exchange(entry.host, nullptr));
    return std::move(entry.transfer);
}

std::multimap<std::uint64_t, WaitingLine::Entry> WaitingLine::takeAllTransfers() noexcept {
    std::multimap<std::uint64_t, Entry> taken;
    for (const auto& [id, place] : byId_) {
        auto node = entries_.extract(place);
        if (node.empty()) {
            continue;
        }
        detach(node.mapped(), place);
        // Keyed by id from here: the node moves over whole, without an allocation.
        node.key() = id;
        taken.insert(std::move(node));
    }
    byId_.clear();
    return taken;
}

std::map<std::uint64_t, WaitingLine::Entry> WaitingLine::takeAll() noexcept {
    std::map<std::uint64_t, Entry> taken;
    taken.swap(entries_);
    byId_.clear();
    for (auto& [place, entry] : taken) {
        detach(entry, place);
    }
    return taken;
}

}  // namespace foundation::httpclient_core::curl
