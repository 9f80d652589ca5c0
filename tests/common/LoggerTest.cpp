/*
 * Checks when the logger writes, what a line looks like, and that a log service which throws does
 * not disturb the caller. A recording service stands in for a real one and keeps the level,
 * message and exception of each entry. The environment test changes a variable of the whole
 * process and unsets it at both ends.
 */
#include "curl/common/Logger.hpp"

#include <testsupport/RecordingLogService.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

using cppmicroservices::logservice::SeverityLevel;
using foundation::httpclient_core::curl::Logger;
using testsupport::RecordingLogService;

TEST(Logger, WritesOnlyWhenVerbose) {
    auto log = std::make_shared<RecordingLogService>();
    Logger(log, false).debug("quiet");
    Logger().debug("no service");
    EXPECT_TRUE(log->entries().empty());

    // The arguments are joined with no separator, so 0u, "," and 1u become "0,1".
    Logger(log, true).debug("Growing handle pool [", 0u, ",", 1u, "]");
    const auto entries = log->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Http Client -- Growing handle pool [0,1]");
    EXPECT_EQ(entries[0].level, SeverityLevel::LOG_DEBUG);
    EXPECT_FALSE(entries[0].exception);
}

TEST(Logger, ErrorLinesCarryTheException) {
    auto log = std::make_shared<RecordingLogService>();
    const auto failure = std::make_exception_ptr(std::runtime_error("boom"));
    Logger(log, true).error(failure, "Completing AsyncRequest #", 42u, " with an exception.");
    const auto entries = log->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Http Client -- Completing AsyncRequest #42 with an exception.");
    EXPECT_EQ(entries[0].level, SeverityLevel::LOG_ERROR);
    // Equal exception_ptrs refer to the same exception object, so the logger must hand on the
    // pointer it was given.
    EXPECT_EQ(entries[0].exception, failure);
}

TEST(Logger, VerboseOnlyWithAServiceAndTheVariableSet) {
    auto log = std::make_shared<RecordingLogService>();
    ::unsetenv(Logger::VERBOSE_VARIABLE);
    EXPECT_FALSE(Logger::fromEnvironment(log).isVerbose());
    ::setenv(Logger::VERBOSE_VARIABLE, "", 1);
    EXPECT_TRUE(Logger::fromEnvironment(log).isVerbose());
    // The variable is still set here, so the null service alone decides.
    EXPECT_FALSE(Logger::fromEnvironment(nullptr).isVerbose());
    ::unsetenv(Logger::VERBOSE_VARIABLE);
}

TEST(Logger, AThrowingLogServiceDoesNotReachTheCaller) {
    auto log = std::make_shared<RecordingLogService>();
    log->setThrowOnLog(true);
    EXPECT_NO_THROW(Logger(log, true).debug("still fine"));
}

}  // namespace
