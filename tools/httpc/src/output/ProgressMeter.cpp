#include "httpc/output/ProgressMeter.hpp"

#include "httpc/output/FdSink.hpp"
#include "httpc/output/StatisticsLine.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace httpc {

namespace {

// A transfer that is over before this shows no bar at all.
constexpr auto MOMENT = std::chrono::milliseconds(500);
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

// The columns of the terminal at fd, else of COLUMNS, else 80; one is left free, since a line
// that fills the last column wraps on some terminals.
std::size_t lineWidth(int fd) {
    std::size_t columns = 80;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    } else if (const char* env = std::getenv("COLUMNS")) {
        const long value = std::strtol(env, nullptr, 10);
        columns = value > 0 && value < 10000 ? static_cast<std::size_t>(value) : columns;
    }
    return std::max<std::size_t>(columns, 2) - 1;
}

std::string humanBytes(std::int64_t bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return buffer;
}

}  // namespace

ProgressMeter::ProgressMeter(ProgressMode mode, int fd, std::optional<std::size_t> columns)
    : style_(mode == ProgressMode::Forced                      ? Style::Bar
             : mode == ProgressMode::Auto && ::isatty(fd) == 1 ? Style::Statistics
                                                               : Style::None),
      enabled_(style_ != Style::None),
      forced_(mode == ProgressMode::Forced),
      fd_(fd),
      width_(columns ? std::max<std::size_t>(*columns, 2) - 1 : lineWidth(fd)) {}

std::size_t ProgressMeter::begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slots_.empty()) {
        started_ = Clock::now();
    }
    slots_.emplace_back();
    return slots_.size() - 1;
}

void ProgressMeter::update(std::size_t slot,
                           const foundation::httpclient_core::TransferProgress& progress) {
    if (!enabled_) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot >= slots_.size()) {
        return;
    }
    slots_[slot] = progress;
    const auto now = Clock::now();
    if (style_ == Style::Statistics) {
        // As curl: a line at once, then one each second.
        const auto second =
            std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
        if (!drawn_ || second != shownSecond_) {
            shownSecond_ = second;
            drawStatisticsLocked(false);
        }
        return;
    }
    if (!forced_ && now - started_ < MOMENT) {
        return;
    }
    if (drawn_ && now - lastDraw_ < REDRAW_INTERVAL) {
        return;
    }
    lastDraw_ = now;
    drawLocked(false);
}

void ProgressMeter::finish(bool succeeded) {
    std::lock_guard<std::mutex> lock(mutex_);
    succeeded_ = succeeded;
    if (style_ == Style::Statistics && !slots_.empty()) {
        // Also for a transfer that failed before its first report, as curl shows it.
        drawStatisticsLocked(true);
    } else if (drawn_) {
        drawLocked(true);
    }
    slots_.clear();
    drawn_ = false;
    shownSecond_ = -1;
    recent_.clear();
    currentSpeed_ = 0;
}

void ProgressMeter::drawStatisticsLocked(bool final) {
    StatisticsSample sample;
    bool totalsKnown = true;
    for (const auto& s : slots_) {
        sample.downloaded += s.downloaded;
        sample.uploaded += s.uploaded;
        sample.downloadTotal += s.downloadTotal;
        sample.uploadTotal += s.uploadTotal;
        totalsKnown = totalsKnown && s.downloadTotal > 0;
    }
    if (!totalsKnown) {
        sample.downloadTotal = 0;
    }
    // The last report may come before the last bytes: a transfer that succeeded has them all.
    if (final && succeeded_) {
        sample.downloaded = std::max(sample.downloaded, sample.downloadTotal);
        sample.uploaded = std::max(sample.uploaded, sample.uploadTotal);
    }
    const auto now = Clock::now();
    sample.elapsedMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(now - started_).count();
    // The current speed: over the last five seconds, as curl measures it; the average in the
    // first second.
    const std::int64_t bytes = sample.downloaded + sample.uploaded;
    recent_.emplace_back(now, bytes);
    if (recent_.size() > 6) {
        recent_.erase(recent_.begin());
    }
    const auto span =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - recent_.front().first).count();
    if (recent_.size() > 1 && span >= 1000) {
        currentSpeed_ = (bytes - recent_.front().second) * 1000 / span;
    } else {
        const std::int64_t us = std::max<std::int64_t>(sample.elapsedMicroseconds, 1);
        currentSpeed_ = bytes < std::numeric_limits<std::int64_t>::max() / 1000000
                            ? bytes * 1000000 / us
                            : bytes / std::max<std::int64_t>(us / 1000000, 1);
    }
    sample.currentSpeed = currentSpeed_;
    std::string text;
    if (!drawn_) {
        text = statisticsHeading(width_);
    }
    text += "\r" + statisticsLine(sample, width_);
    if (final) {
        text += '\n';
    }
    // The meter is decoration: a failed write to standard error changes nothing.
    static_cast<void>(writeAll(fd_, text));
    drawn_ = true;
}

void ProgressMeter::drawLocked(bool final) {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool totalKnown = true;
    for (const auto& s : slots_) {
        done += s.downloaded + s.uploaded;
        const std::int64_t expected = s.downloadTotal + s.uploadTotal;
        totalKnown = totalKnown && expected > 0;
        total += expected;
    }
    // The last report may come before the last bytes: a transfer that succeeded has them all.
    // One that failed shows how far it got.
    if (final && totalKnown && succeeded_) {
        done = std::max(done, total);
    }
    std::string line = "\r" + render(done, totalKnown ? total : 0, width_);
    if (final) {
        line += '\n';
    }
    // The bar is decoration: a failed write to standard error changes nothing.
    static_cast<void>(writeAll(fd_, line));
    drawn_ = true;
}

std::string ProgressMeter::render(std::int64_t done, std::int64_t total, std::size_t width) {
    char percent[16];
    if (total <= 0) {
        // Without a total there is nothing to fill: show the bytes so far.
        std::string text = humanBytes(done);
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    }
    const double fraction =
        std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    std::snprintf(percent, sizeof percent, " %5.1f%%", fraction * 100.0);
    const std::size_t barLength = width > 7 ? width - 7 : 1;
    const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(barLength));
    return std::string(filled, '#') + std::string(barLength - filled, ' ') + percent;
}

}  // namespace httpc
