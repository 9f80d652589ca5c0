#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace httpc {

/// One moment of a transfer as curl's default progress meter shows it.
struct StatisticsSample {
    std::int64_t downloaded = 0;
    /// 0: not known.
    std::int64_t downloadTotal = 0;
    std::int64_t uploaded = 0;
    /// 0: not known.
    std::int64_t uploadTotal = 0;
    /// Since the transfer started.
    std::int64_t elapsedMicroseconds = 0;
    /// Bytes per second, both ways together, over the last few seconds.
    std::int64_t currentSpeed = 0;
};

/// curl's statistics meter: the two heading lines (each ending in "\n") and the line of a
/// sample (without line end or "\r"), with curl's columns, sizes ("292k", "93.0M") and times
/// ("--:--:--" for none). Narrower than curl's 79 columns, whole columns are left out from
/// the right until the lines fit the width.
std::string statisticsHeading(std::size_t width);
std::string statisticsLine(const StatisticsSample& sample, std::size_t width);

/// A size in at most five columns, as curl's meter writes it.
std::string fiveColumnSize(std::int64_t bytes);

}  // namespace httpc
