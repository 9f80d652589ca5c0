#include "httpc/output/StatisticsLine.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace httpc {

namespace {

// Where each column of the line ends; a narrower line ends at one of them.
constexpr std::size_t columnEnds[] = {11, 22, 33, 40, 46, 55, 64, 73, 78};

std::string fitted(std::string line, std::size_t width) {
    std::size_t end = 0;
    for (const std::size_t columnEnd : columnEnds) {
        if (columnEnd <= width) {
            end = columnEnd;
        }
    }
    if (width < columnEnds[std::size(columnEnds) - 1] + 1 && line.size() > end) {
        line.resize(end);
    }
    const auto last = line.find_last_not_of(' ');
    line.resize(last == std::string::npos ? 0 : last + 1);
    return line;
}

// "HH:MM:SS", "DDDd HHh" or "DDDDDDDd"; "--:--:--" for no time at all.
std::string clock(std::int64_t seconds) {
    char text[32];
    if (seconds <= 0) {
        return "--:--:--";
    }
    const std::int64_t hours = seconds / 3600;
    if (hours <= 99) {
        std::snprintf(text, sizeof text, "%2lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>((seconds % 3600) / 60),
                      static_cast<long long>(seconds % 60));
    } else if (seconds / 86400 <= 999) {
        std::snprintf(text, sizeof text, "%3lldd %02lldh", static_cast<long long>(seconds / 86400),
                      static_cast<long long>((seconds % 86400) / 3600));
    } else {
        std::snprintf(text, sizeof text, "%7lldd", static_cast<long long>(seconds / 86400));
    }
    return text;
}

std::int64_t percentOf(std::int64_t total, std::int64_t done) {
    if (total > 10000) {
        return done / (total / 100);
    }
    return total > 0 ? done * 100 / total : 0;
}

std::int64_t averageSpeed(std::int64_t bytes, std::int64_t microseconds) {
    if (microseconds < 1) {
        return bytes * 1000000;
    }
    if (bytes < std::numeric_limits<std::int64_t>::max() / 1000000) {
        return bytes * 1000000 / microseconds;
    }
    return bytes / std::max<std::int64_t>(microseconds / 1000000, 1);
}

struct Estimate {
    std::int64_t seconds = 0;
    std::int64_t percent = 0;
};

// As curl: a percentage and a duration only once there is a total and a speed.
Estimate estimate(std::int64_t done, std::int64_t total, std::int64_t speed) {
    Estimate e;
    if (total > 0 && speed > 0) {
        e.seconds = total / speed;
        e.percent = percentOf(total, done);
    }
    return e;
}

}  // namespace

std::string fiveColumnSize(std::int64_t bytes) {
    constexpr std::int64_t k = 1024;
    constexpr std::int64_t m = k * k;
    constexpr std::int64_t g = m * k;
    constexpr std::int64_t t = g * k;
    char text[32];
    const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
    if (bytes < 100000) {
        std::snprintf(text, sizeof text, "%5lld", ll(bytes));
    } else if (bytes < 10000 * k) {
        std::snprintf(text, sizeof text, "%4lldk", ll(bytes / k));
    } else if (bytes < 100 * m) {
        std::snprintf(text, sizeof text, "%2lld.%0lldM", ll(bytes / m), ll((bytes % m) / (m / 10)));
    } else if (bytes < 10000 * m) {
        std::snprintf(text, sizeof text, "%4lldM", ll(bytes / m));
    } else if (bytes < 100 * g) {
        std::snprintf(text, sizeof text, "%2lld.%0lldG", ll(bytes / g), ll((bytes % g) / (g / 10)));
    } else if (bytes < 10000 * g) {
        std::snprintf(text, sizeof text, "%4lldG", ll(bytes / g));
    } else if (bytes < 10000 * t) {
        std::snprintf(text, sizeof text, "%4lldT", ll(bytes / t));
    } else {
        std::snprintf(text, sizeof text, "%4lldP", ll(bytes / (t * k)));
    }
    return text;
}

std::string statisticsHeading(std::size_t width) {
    return fitted("  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current",
                  width) +
           "\n" +
           fitted("                                 Dload  Upload   Total   Spent    Left  Speed",
                  width) +
           "\n";
}

std::string statisticsLine(const StatisticsSample& s, std::size_t width) {
    const std::int64_t spent = s.elapsedMicroseconds / 1000000;
    const std::int64_t downloadSpeed = averageSpeed(s.downloaded, s.elapsedMicroseconds);
    const std::int64_t uploadSpeed = averageSpeed(s.uploaded, s.elapsedMicroseconds);
    const Estimate download = estimate(s.downloaded, s.downloadTotal, downloadSpeed);
    const Estimate upload = estimate(s.uploaded, s.uploadTotal, uploadSpeed);
    const std::int64_t totalSeconds = std::max(download.seconds, upload.seconds);
    const std::int64_t expected = (s.uploadTotal > 0 ? s.uploadTotal : s.uploaded) +
                                  (s.downloadTotal > 0 ? s.downloadTotal : s.downloaded);
    const std::int64_t done = s.downloaded + s.uploaded;

    char line[320];
    std::snprintf(line, sizeof line, "%3lld %s  %3lld %s  %3lld %s  %s  %s %s %s %s %s",
                  static_cast<long long>(percentOf(expected, done)),
                  fiveColumnSize(expected).c_str(), static_cast<long long>(download.percent),
                  fiveColumnSize(s.downloaded).c_str(), static_cast<long long>(upload.percent),
                  fiveColumnSize(s.uploaded).c_str(), fiveColumnSize(downloadSpeed).c_str(),
                  fiveColumnSize(uploadSpeed).c_str(), clock(totalSeconds).c_str(),
                  clock(spent).c_str(), clock(totalSeconds > 0 ? totalSeconds - spent : 0).c_str(),
                  fiveColumnSize(s.currentSpeed).c_str());
    return fitted(line, width);
}

}  // namespace httpc
