#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace foundation::httpclient_core::curl {

/// One origin (scheme, host and port) as the executor pool places it: the executor that holds
/// its connections, and how many of its transfers are scheduled and not yet off their multi
/// handle. The count is raised under the executor pool's lock and lowered on the I/O thread
/// without it.
struct OriginLoad {
    std::size_t executor = 0;
    std::atomic<std::size_t> inFlight{0};
    /// Its last transfer over TLS was answered over HTTP/1.x: the origin does not multiplex, and
    /// a request for it should not wait for another's connection (CURLOPT_PIPEWAIT). libcurl
    /// 8.x holds such waiters until the first response on the pending connection, not only
    /// until its protocol is known as 7.88 did.
    std::atomic<bool> singleUse{false};
};

/// A transfer's share of its origin's count, from its scheduling until it leaves the multi
/// handle (or is handed back unstarted). Move-only; releasing twice does nothing.
class OriginTicket {
public:
    OriginTicket() = default;
    explicit OriginTicket(std::shared_ptr<OriginLoad> origin) noexcept
        : origin_(std::move(origin)) {
        origin_->inFlight.fetch_add(1, std::memory_order_relaxed);
    }
    OriginTicket(OriginTicket&& other) noexcept = default;
    OriginTicket& operator=(OriginTicket&& other) noexcept {
        if (this != &other) {
            release();
            origin_ = std::move(other.origin_);
        }
        return *this;
    }
    ~OriginTicket() { release(); }

    void release() noexcept {
        if (origin_) {
            origin_->inFlight.fetch_sub(1, std::memory_order_release);
            origin_.reset();
        }
    }

    /// What a finished transfer learned of its origin: whether the connection it ran on, one
    /// that could have multiplexed, did not.
    void noteSingleUse(bool singleUse) noexcept {
        if (origin_) {
            origin_->singleUse.store(singleUse, std::memory_order_relaxed);
        }
    }

private:
    std::shared_ptr<OriginLoad> origin_;
};

/// The part of a URL that decides which connections can carry it: the scheme and the host and
/// port (lower case, without user information). Not a full parse: a URL libcurl will refuse
/// still gets a key, and only its placement depends on it.
std::string originOf(std::string_view url);

}  // namespace foundation::httpclient_core::curl
