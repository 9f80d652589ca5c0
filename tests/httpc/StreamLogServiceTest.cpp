#include "httpclient/host/StreamLogService.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <cppmicroservices/ServiceReference.h>

#include <testsupport/Gate.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using cppmicroservices::logservice::SeverityLevel;
using httpclient::host::StreamLogService;

TEST(StreamLogService, WritesOneLinePerEntryWithLevelAndException) {
    std::ostringstream out;
    StreamLogService log(out);
    const cppmicroservices::ServiceReferenceU reference;
    const auto failure = std::make_exception_ptr(std::runtime_error("disk full"));

    log.Log(SeverityLevel::LOG_ERROR, "one");
    log.Log(SeverityLevel::LOG_WARNING, "two", failure);
    log.Log(reference, SeverityLevel::LOG_INFO, "three");
    log.Log(reference, SeverityLevel::LOG_DEBUG, "four", failure);
    log.Log(SeverityLevel::LOG_DEBUG, "five", std::make_exception_ptr(42));
    log.Log(SeverityLevel::LOG_INFO, "six", nullptr);
    log.Log(SeverityLevel::LOG_ERROR, "seven",
            std::make_exception_ptr(foundation::httpclient_core::HttpRequestTimeoutException(
                "Timeout was reached. . (CURLcode=28)")));
    log.Log(SeverityLevel::LOG_ERROR, "eight",
            std::make_exception_ptr(foundation::httpclient_core::HttpRequestTimeoutException()));

    EXPECT_EQ(out.str(),
              "ERROR one\n"
              "WARNING two (exception: disk full)\n"
              "INFO three\n"
              "DEBUG four (exception: disk full)\n"
              "DEBUG five (exception of unknown type)\n"
              "INFO six\n"
              "ERROR seven (exception: HTTP request timed out: Timeout was reached. . "
              "(CURLcode=28))\n"
              "ERROR eight (exception: HTTP request timed out)\n");
}

TEST(StreamLogService, ContinuesAMultiLineMessageIndented) {
    std::ostringstream out;
    StreamLogService log(out);
    log.Log(SeverityLevel::LOG_DEBUG, "Header: GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(out.str(), "DEBUG Header: GET / HTTP/1.1\n  Host: a\n");
}

TEST(StreamLogService, LevelOutsideTheEnumerationIsNamedByNumber) {
    EXPECT_EQ(StreamLogService::levelName(static_cast<SeverityLevel>(9)), "LEVEL9");
}

TEST(StreamLogService, LinesFromManyThreadsNeverMix) {
    std::ostringstream out;
    StreamLogService log(out);
    constexpr int threads = 8;
    constexpr int perThread = 200;
    testsupport::runTogether(threads, [&](int t) {
        for (int i = 0; i < perThread; ++i) {
            log.Log(SeverityLevel::LOG_DEBUG, "thread " + std::to_string(t) + " entry " +
                                                  std::to_string(i) + std::string(64, 'x'));
        }
    });
    std::istringstream lines(out.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_THAT(line, testing::MatchesRegex("DEBUG thread [0-9] entry [0-9]+x{64}"));
        ++count;
    }
    EXPECT_EQ(count, threads * perThread);
}

}  // namespace
