#pragma once

#include <cstdint>
#include <new>
#include <optional>

namespace foundation::httpclient_core::curl::faults {

/// The kinds of place where the implementation handles a failure it cannot provoke from
/// outside: libcurl or the system running out of something.
enum class Site : unsigned {
    EasyInit,      // curl_easy_init
    EasyOption,    // curl_easy_setopt on a handle (its creation, its defaults, its request)
    ShareOption,   // curl_share_setopt
    Allocation,    // memory in the growth and queueing paths of the pool, the I/O loop, the events
    MultiInit,     // curl_multi_init and its options
    MultiAdd,      // curl_multi_add_handle
    MultiPerform,  // curl_multi_perform
    MultiPoll,     // curl_multi_poll
    ThreadStart,   // std::thread for an I/O, callback, observer or reaper thread
};

/// A set of sites, one bit each.
using SiteSet = std::uint32_t;
constexpr SiteSet siteBit(Site site) noexcept {
    return SiteSet{1} << static_cast<unsigned>(site);
}
constexpr SiteSet ALL_SITES = (SiteSet{1} << (static_cast<unsigned>(Site::ThreadStart) + 1)) - 1;

/// How long an armed failure lasts: one step (a passing shortage), or every step from the armed
/// one on (memory that stays exhausted, a library that keeps refusing).
enum class Mode { Once, FromThenOn };

#ifdef HTTPCLIENT_FAULT_INJECTION

/// Whether the failure this site handles is to be made up now: at the armed step (counted over
/// the armed sites on every thread), and after it too in Mode::FromThenOn.
bool failHere(Site site) noexcept;

/// Test control. Counting starts at step 0 over the given sites. Not meant for concurrent
/// arm() calls.
void arm(std::uint64_t failAtStep, SiteSet sites = ALL_SITES, Mode mode = Mode::Once) noexcept;
/// Stops counting and failing.
void disarm() noexcept;
/// The site the armed step fell on, if the run got that far (the first failure's).
std::optional<Site> injectedAt() noexcept;
/// Steps counted since the last arm().
std::uint64_t stepsCounted() noexcept;
const char* siteName(Site site) noexcept;

#else

// Compiled out: every check is a constant the optimiser removes with its branch.
constexpr bool failHere(Site) noexcept {
    return false;
}

#endif

/// An allocation that may be made to fail: throws std::bad_alloc at the armed step.
inline void allocationPoint() {
    if (failHere(Site::Allocation)) {
        throw std::bad_alloc();
    }
}

}  // namespace foundation::httpclient_core::curl::faults
