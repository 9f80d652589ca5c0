#include "testsupport/Gate.hpp"
#include "testsupport/RecordingLogService.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace testsupport {
namespace {

using cppmicroservices::logservice::SeverityLevel;

TEST(RecordingLogService, RecordsEveryEntryFromManyThreads) {
    RecordingLogService log;
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 500;
    runTogether(THREADS, [&](int t) {
        for (int i = 0; i < PER_THREAD; ++i) {
            if (i % 2 == 0) {
                log.Log(SeverityLevel::LOG_DEBUG, "thread " + std::to_string(t) + " line");
            } else {
                log.Log(SeverityLevel::LOG_ERROR, "thread " + std::to_string(t) + " failure",
                        std::make_exception_ptr(std::runtime_error("boom")));
            }
            (void)log.contains("thread");
        }
    });

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
    EXPECT_EQ(log.count("thread 3 "), static_cast<std::size_t>(PER_THREAD));
    EXPECT_EQ(log.count("failure"), static_cast<std::size_t>(THREADS * PER_THREAD / 2));
    const auto failure = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.level == SeverityLevel::LOG_ERROR;
    });
    ASSERT_NE(failure, entries.end());
    EXPECT_EQ(failure->exceptionMessage(), "boom");
}

TEST(RecordingLogService, WaitForSeesAMessageLoggedOnAnotherThread) {
    RecordingLogService log;
    std::thread writer([&] { log.Log(SeverityLevel::LOG_INFO, "ready now"); });

    EXPECT_TRUE(log.waitFor("ready"));
    writer.join();
    log.clear();
    EXPECT_TRUE(log.messages().empty());
}

TEST(RecordingLogService, ThrowOnLogRecordsAndThenThrows) {
    RecordingLogService log;
    log.setThrowOnLog(true);

    EXPECT_THROW(log.Log(SeverityLevel::LOG_DEBUG, "kept"), RecordingLogService::LogFailure);
    EXPECT_TRUE(log.contains("kept"));
}

}  // namespace
}  // namespace testsupport
