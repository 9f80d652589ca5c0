/*
 * Checks that ClientLogFilter forwards the client's log entries to its target and drops the
 * others. Each message goes through the four overloads of Log, with and without an exception and a
 * service reference, and a recording log service shows what came through.
 */
#include "httpclient/host/ClientLogFilter.hpp"

#include <cppmicroservices/ServiceReference.h>

#include <testsupport/RecordingLogService.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using cppmicroservices::logservice::SeverityLevel;
using httpclient::host::ClientLogFilter;

// The framework's Declarative Services runtime logs through the same service as the client;
// only the client's entries may pass, through every form of Log.
TEST(ClientLogFilter, PassesOnlyTheClientsEntriesThroughEveryForm) {
    auto recorder = std::make_shared<testsupport::RecordingLogService>();
    ClientLogFilter filter(recorder);
    const cppmicroservices::ServiceReferenceU reference;
    const auto failure = std::make_exception_ptr(std::runtime_error("boom"));

    struct Case {
        const char* message;
        bool passes;
    };
    // The accepted messages are "Http Client" alone or followed by a space. The rejected ones
    // cover a longer word with the same beginning, another case and a leading space, so a search
    // for the text anywhere in the message would fail here.
    const Case cases[] = {
        {"Http Client -- Making request GET http://127.0.0.1/", true},
        {"Http Client > GET / HTTP/1.1", true},
        {"Http Client", true},
        {"Notify UNSATISFIED for reference Logger", false},
        {"Http Clientele", false},
        {"http client -- lower case", false},
        {" Http Client -- indented", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The recorder is shared by the cases, so entries of the previous one must go first.
        recorder->clear();
        filter.Log(SeverityLevel::LOG_DEBUG, c.message);
        filter.Log(SeverityLevel::LOG_ERROR, c.message, failure);
        filter.Log(reference, SeverityLevel::LOG_INFO, c.message);
        filter.Log(reference, SeverityLevel::LOG_WARNING, c.message, failure);
        const auto entries = recorder->entries();
        if (!c.passes) {
            EXPECT_TRUE(entries.empty()) << c.message;
            continue;
        }
        // ASSERT stops here on a wrong count, because the lines below index up to entries[3]. The
        // entries are expected in the order of the four calls.
        ASSERT_EQ(entries.size(), 4u) << c.message;
        EXPECT_EQ(entries[0].level, SeverityLevel::LOG_DEBUG);
        EXPECT_EQ(entries[1].exceptionMessage(), "boom");
        EXPECT_TRUE(entries[2].withServiceReference);
        EXPECT_EQ(entries[3].level, SeverityLevel::LOG_WARNING);
        EXPECT_EQ(entries[3].exceptionMessage(), "boom");
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.message, c.message);
        }
    }
}

TEST(ClientLogFilter, NeedsATarget) {
    EXPECT_THROW(ClientLogFilter(nullptr), std::invalid_argument);
}

}  // namespace
