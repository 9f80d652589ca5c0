#include "httpc/output/StatisticsLine.hpp"

#include <gtest/gtest.h>

namespace {

using httpc::fiveColumnSize;
using httpc::statisticsLine;
using httpc::StatisticsSample;

TEST(StatisticsLine, SizesInFiveColumnsAsCurlWritesThem) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "    0"},
        {99999, "99999"},
        {100000, "  97k"},
        {300000, " 292k"},
        {10000 * 1024 - 1, "9999k"},
        {10000 * 1024, " 9.7M"},
        {95 * 1024 * 1024 + 1024 * 1024 / 2, "95.5M"},
        {100LL * 1024 * 1024, " 100M"},
        {20LL * 1024 * 1024 * 1024, "20.0G"},
        {5000LL * 1024 * 1024 * 1024 * 1024, "5000T"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(fiveColumnSize(bytes), text) << bytes;
    }
}

TEST(StatisticsLine, HalfWayWithAKnownTotal) {
    StatisticsSample s;
    s.downloaded = 500000;
    s.downloadTotal = 1000000;
    s.elapsedMicroseconds = 5000000;
    s.currentSpeed = 100000;
    // 100000 B/s: 10 s in all, 5 s spent, 5 s left.
    EXPECT_EQ(statisticsLine(s, 79),
              " 50  976k   50  488k    0     0    97k      0  0:00:10  0:00:05  0:00:05   97k");
}

TEST(StatisticsLine, NothingKnownYet) {
    EXPECT_EQ(statisticsLine(StatisticsSample{}, 79),
              "  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0");
}

TEST(StatisticsLine, NarrowWidthKeepsWholeColumns) {
    StatisticsSample s;
    s.uploaded = 12;
    s.uploadTotal = 12;
    s.elapsedMicroseconds = 1000;
    EXPECT_EQ(statisticsLine(s, 39), "100    12    0     0  100    12");
    EXPECT_EQ(httpc::statisticsHeading(39), "  % Total    % Received % Xferd\n\n");
    EXPECT_EQ(statisticsLine(s, 5), "");
}

}  // namespace
