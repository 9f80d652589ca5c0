#pragma once

#include "httpc/cli/Options.hpp"

#include <foundation/httpclient_core/TransferProgress.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httpc {

/// The progress display on standard error, fed by the requests' progress callbacks: one for all
/// transfers that run at the same time (their byte counts summed).
///
/// In ProgressMode::Auto it is curl's statistics meter, and only on a terminal: its heading and
/// a line at the start of each transfer (or group of parallel transfers), a new line each
/// second, and the final line and a line end when they finish (also after a failure). Forced
/// draws the bar (-#) from the first report, terminal or not; Hidden never draws.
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
    void drawStatisticsLocked(bool final);

    enum class Style { None, Bar, Statistics };
    const Style style_;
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
    /// The statistics meter: the second of the last line drawn, and the byte counts of the
    /// last few seconds, for the current speed.
    std::int64_t shownSecond_ = -1;
    std::vector<std::pair<Clock::time_point, std::int64_t>> recent_;
    std::int64_t currentSpeed_ = 0;
};

}  // namespace httpc
