// The queue of a client's observer thread, driven by hand: what it keeps, what it drops and
// tells as dropped, and that a throwing observer costs the events behind it nothing.
#include "curl/common/RequestEventQueue.hpp"

#include <testsupport/RecordingLogService.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::RequestEventQueue;

class Tally : public RequestObserver {
public:
    void onEvent(const RequestEvent& event) override {
        ids.push_back(event.id);
        if (throws) {
            throw std::runtime_error("observer failure");
        }
    }
    void onEventsDropped(std::uint64_t count) override {
        dropped.push_back(count);
        idsBeforeDrop = ids.size();
    }

    bool throws = false;
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> dropped;
    std::size_t idsBeforeDrop = 0;
};

RequestEvent eventOf(std::uint64_t id) {
    RequestEvent event;
    event.id = id;
    return event;
}

TEST(RequestEventQueue, KeepsTheBacklogAndTellsWhatItDroppedAfterIt) {
    bool stopped = false;
    RequestEventQueue queue([&] { stopped = true; });
    auto tally = std::make_shared<Tally>();
    auto other = std::make_shared<Tally>();
    const std::uint64_t backlog = RequestObserver::EVENT_BACKLOG;
    for (std::uint64_t id = 0; id < backlog + 5; ++id) {
        queue.post(tally, eventOf(id));
    }
    queue.post(other, eventOf(99));
    EXPECT_EQ(queue.backlog(), backlog);
    queue.run();
    ASSERT_EQ(tally->ids.size(), backlog);
    EXPECT_EQ(tally->ids.back(), backlog - 1) << "the first ones, in order";
    EXPECT_EQ(tally->dropped, (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(tally->idsBeforeDrop, backlog);
    EXPECT_EQ(other->dropped, (std::vector<std::uint64_t>{1}));
    // Room again: the next event is kept and told.
    queue.post(tally, eventOf(7));
    queue.run();
    EXPECT_EQ(tally->ids.back(), 7u);
    EXPECT_EQ(tally->dropped.size(), 1u);
    EXPECT_FALSE(stopped);
    queue.stop();
    queue.run();
    EXPECT_TRUE(stopped);
}

TEST(RequestEventQueue, AnObserverThatThrowsIsLoggedAndToldTheNextEvent) {
    auto log = std::make_shared<testsupport::RecordingLogService>();
    RequestEventQueue queue([] {});
    queue.setLogger(foundation::httpclient_core::curl::Logger(log, true));
    auto tally = std::make_shared<Tally>();
    tally->throws = true;
    queue.post(tally, eventOf(1));
    queue.post(tally, eventOf(2));
    queue.run();
    EXPECT_EQ(tally->ids, (std::vector<std::uint64_t>{1, 2}));
    ASSERT_EQ(log->entries().size(), 2u);
    EXPECT_EQ(log->entries()[0].message,
              "Http Client -- Exception thrown by the request observer for queued of request #1.");
    EXPECT_TRUE(log->entries()[0].exception);
}

// What is queued before a stop is told before the thread ends.
TEST(RequestEventQueue, AStopComesAfterTheEventsBeforeIt) {
    int stops = 0;
    RequestEventQueue queue([&] { ++stops; });
    auto tally = std::make_shared<Tally>();
    queue.post(tally, eventOf(1));
    queue.stop();
    queue.run();
    EXPECT_EQ(tally->ids.size(), 1u);
    EXPECT_EQ(stops, 0);
    queue.run();
    EXPECT_EQ(stops, 1);
}

}  // namespace
