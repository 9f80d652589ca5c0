/*
 * Decides at which counted step a simulated failure happens. The armed sites share one step
 * counter across threads, and the first failing site is remembered for later queries. Arming
 * resets the counter and that record; disarming keeps both readable.
 */
#include "curl/common/FaultInjection.hpp"

#include <atomic>
#include <limits>

namespace foundation::httpclient_core::curl::faults {

namespace {

constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
// Lies outside the enum, whose first site has the value 0.
constexpr int NO_SITE = -1;

std::atomic<SiteSet> armedSites{0};
std::atomic<std::uint64_t> failAt{NEVER};
std::atomic<std::uint64_t> step{0};
std::atomic<int> injectedSite{NO_SITE};
std::atomic<bool> persistent{false};

}  // namespace

bool failHere(Site site) noexcept {
    if ((armedSites.load(std::memory_order_acquire) & siteBit(site)) == 0) {
        return false;
    }
    // Each caller draws its own number, so one call at most matches the armed step. Armed at 2,
    // steps 0 and 1 pass and 2 fails; step 3 fails only in Mode::FromThenOn. Sites that are not
    // armed use up no step.
    const std::uint64_t taken = step.fetch_add(1, std::memory_order_acq_rel);
    const std::uint64_t armed = failAt.load(std::memory_order_acquire);
    if (taken == armed) {
        injectedSite.store(static_cast<int>(site), std::memory_order_release);
        return true;
    }
    return taken > armed && persistent.load(std::memory_order_acquire);
}

void arm(std::uint64_t failAtStep, SiteSet sites, Mode mode) noexcept {
    // Cleared first and set last: a thread that reads the new set with acquire also sees the step,
    // limit and mode stored before it.
    armedSites.store(0, std::memory_order_release);
    persistent.store(mode == Mode::FromThenOn, std::memory_order_release);
    step.store(0, std::memory_order_release);
    failAt.store(failAtStep, std::memory_order_release);
    injectedSite.store(NO_SITE, std::memory_order_release);
    armedSites.store(sites, std::memory_order_release);
}

void disarm() noexcept {
    armedSites.store(0, std::memory_order_release);
    // A call already past the site check can then no longer fail, as no step number exceeds this
    // maximum, even in persistent mode.
    failAt.store(NEVER, std::memory_order_release);
}

std::optional<Site> injectedAt() noexcept {
    const int site = injectedSite.load(std::memory_order_acquire);
    if (site == NO_SITE) {
        return std::nullopt;
    }
    return static_cast<Site>(site);
}

std::uint64_t stepsCounted() noexcept {
    return step.load(std::memory_order_acquire);
}

const char* siteName(Site site) noexcept {
    switch (site) {
        case Site::EasyInit:
            return "curl_easy_init";
        case Site::EasyOption:
            return "curl_easy_setopt";
        case Site::ShareOption:
            return "curl_share_setopt";
        case Site::Allocation:
            return "allocation";
        case Site::MultiInit:
            return "curl_multi_init";
        case Site::MultiAdd:
            return "curl_multi_add_handle";
        case Site::MultiPerform:
            return "curl_multi_perform";
        case Site::MultiPoll:
            return "curl_multi_poll";
        case Site::ThreadStart:
            return "thread start";
    }
    // Reached only by a value cast from outside the enum.
    return "unknown";
}

}  // namespace foundation::httpclient_core::curl::faults
