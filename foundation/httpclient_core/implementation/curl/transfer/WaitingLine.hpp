#pragma once

#include "curl/transfer/PooledCurlHandle.hpp"
#include "curl/transfer/WaitingTransfer.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace foundation::httpclient_core::curl {

/// What runs and waits for one host (name and port, see UrlAuthority::hostKey) in one handle
/// pool's waiting line.
struct HostLoad {
    std::string key;
    std::uint64_t running = 0;
    /// The places in line of its waiting entries, oldest first.
    std::set<std::uint64_t> waiting;
};

/// The requests of one handle pool that wait to start, in the order they were made, and the
/// limits a host sets on what runs at once (ClientConfiguration::maxRequestsInFlight and
/// maxRequestsPerHost) with what counts against them: every running request, overall and per
/// host.
///
/// An asynchronous request waits as its WaitingTransfer; a synchronous caller waits here only
/// while a limit is set (without one it waits for a handle on the pool's condition). A request
/// whose host is at its limit waits without holding up the requests to other hosts.
///
/// Not locked itself: every operation runs under the owning pool's mutex. A host's record stays
/// where it is while a request to it runs or waits, so a running request keeps a pointer to it
/// (CurlEasyHandle::admittedHost); it may go when neither is left.
/// Distinct objects: safe. Shared objects: unsafe.
class WaitingLine {
public:
    using Host = HostLoad;

    /// A synchronous caller in line: the thread that made it waits on ready until its turn has
    /// come (done), then takes the lease, or the failure that ended its wait.
    struct Caller {
        std::condition_variable ready;
        bool done = false;
        PooledCurlHandle lease;
        std::exception_ptr error;
    };

    /// One request in line: an asynchronous transfer, or a synchronous caller.
    struct Entry {
        std::unique_ptr<WaitingTransfer> transfer;
        Caller* caller = nullptr;
        Host* host = nullptr;
    };

    WaitingLine() = default;
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    /// New limits (0: none).
    void setLimits(std::uint64_t inFlight, std::uint64_t perHost) noexcept {
        inFlight_ = inFlight;
        perHost_ = perHost;
    }
    /// Whether a limit is set: synchronous callers then wait in line too.
    bool limited() const noexcept { return inFlight_ != 0 || perHost_ != 0; }

    /// The record of a host key, made when it is new; let go of it with forgetIfIdle() when no
    /// request came to run or wait for it. Idle records are kept up to a bound.
    /// @throws std::bad_alloc
    Host& host(const std::string& key);
    /// Removes the host's record when nothing runs or waits for it any more.
    void forgetIfIdle(Host& host) noexcept;
    /// Whether the limits let one more request to the host start now.
    bool mayStart(const Host& host) const noexcept {
        return (inFlight_ == 0 || running_ < inFlight_) &&
               (perHost_ == 0 || host.running < perHost_);
    }
    /// A request to the host started; ended() must follow once, when its handle comes back.
    void started(Host& host) noexcept {
        ++running_;
        ++host.running;
    }
    void ended(Host& host) noexcept;
    std::uint64_t running() const noexcept { return running_; }

    /// Puts the transfer at the end of the line. @throws std::bad_alloc; nothing changed then.
    void push(std::unique_ptr<WaitingTransfer>& transfer, Host& host);
    /// Puts the caller at the end of the line. @throws std::bad_alloc; nothing changed then.
    void push(Caller& caller, Host& host);

    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }

    /// Whether an entry waits that the limits let start now.
    bool hasStartable() const noexcept { return oldestStartable() != NONE; }
    /// Takes the oldest entry that the limits let start now out of the line; false when there
    /// is none. Never allocates.
    bool takeStartable(Entry& entry) noexcept;
    /// Takes the transfer with that id out of the line; null when none has it.
    std::unique_ptr<WaitingTransfer> takeTransfer(std::uint64_t id) noexcept;
    /// Takes every transfer out of the line, keyed by id; callers stay. Never allocates (the
    /// destructor's road comes here).
    std::multimap<std::uint64_t, Entry> takeAllTransfers() noexcept;
    /// Takes every entry out of the line, in order.
    std::map<std::uint64_t, Entry> takeAll() noexcept;

private:
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};

    std::uint64_t oldestStartable() const noexcept;
    Entry take(std::map<std::uint64_t, Entry>::iterator place) noexcept;
    // Takes the entry's host away from it, letting go of the host's record when nothing is
    // left of it.
    void detach(Entry& entry, std::uint64_t place) noexcept;

    // By place in line: the order requests were made in.
    std::map<std::uint64_t, Entry> entries_;
    // Transfer ids to their places in line (ids are the caller's to keep apart).
    std::multimap<std::uint64_t, std::uint64_t> byId_;
    std::unordered_map<std::string, Host> hosts_;
    std::uint64_t nextPlace_ = 0;
    std::uint64_t inFlight_ = 0;
    std::uint64_t perHost_ = 0;
    std::uint64_t running_ = 0;
};

}  // namespace foundation::httpclient_core::curl
