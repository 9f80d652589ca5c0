#pragma once

#include "httpc/Options.hpp"

#include <foundation/httpclient_core/TransferProgress.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httpc {

/// The progress bar on standard error, fed by the requests' progress callbacks: one bar for all
/// transfers that run at the same time (their byte counts summed).
///
/// In ProgressMode::Auto it appears only on a terminal and only once the transfers have lasted
/// longer than a moment; Forced draws from the first report; Hidden never draws.
/// Distinct objects: safe. Shared objects: safe (update() is called from I/O threads).
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    /// @param fd where the bar goes (standard error).
    /// @param columns the width to fit; none: the terminal's (COLUMNS, else 80), one column left
    ///        free so that the line never wraps.
    ProgressMeter(ProgressMode mode, int fd, std::optional<std::size_t> columns = std::nullopt);

    /// Starts a transfer; returns its slot for update().
    std::size_t begin();
    void update(std::size_t slot, const foundation::httpclient_core::TransferProgress& progress);
    /// Ends every transfer: draws the final state and a line end if the bar was shown. Only
    /// transfers that succeeded are shown complete; others stay where they stopped.
    void finish(bool succeeded = true);

    /// The bar for these byte counts (total 0 = unknown), width characters wide, without "\r".
    static std::string render(std::int64_t done, std::int64_t total, std::size_t width);

private:
    void drawLocked(bool final);

    const bool enabled_;
    const bool forced_;
    const int fd_;
    const std::size_t width_;
    std::mutex mutex_;
    std::vector<foundation::httpclient_core::TransferProgress> slots_;
    Clock::time_point started_{};
    Clock::time_point lastDraw_{};
    bool drawn_ = false;
    bool succeeded_ = true;
};

}  // namespace httpc
