// The handle pool's limits on what runs at once, on the pool itself: who starts when a slot
// frees, in which order, and what a change of the limits or a cancellation does to what waits.
#include "curl/transfer/CurlHandlePool.hpp"
#include "curl/transfer/UrlAuthority.hpp"

#include <testsupport/Gate.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHandlePool;
using curl::Logger;
using curl::PooledCurlHandle;
using testing::ElementsAre;

// What the pool did with the waiting requests of one test, in order; the leases of started
// ones are kept until the test gives them back.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, PooledCurlHandle>> leases;

    void note(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Gives the named request's handle back, outside the journal's lock (a return may start
    // the next request, which notes itself here).
    void finish(const std::string& name) {
        PooledCurlHandle lease;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& [who, held] : leases) {
                if (who == name && held) {
                    lease = std::move(held);
                    break;
                }
            }
        }
        ASSERT_TRUE(lease) << name << " holds no handle";
        lease.reset();
    }
};

class NamedTransfer final : public curl::WaitingTransfer {
public:
    NamedTransfer(std::uint64_t id, std::string name, std::string url, Journal& journal)
        : id_(id), name_(std::move(name)), url_(std::move(url)), journal_(journal) {}

    std::uint64_t id() const noexcept override { return id_; }
    std::string_view url() const noexcept override { return url_; }
    void start(PooledCurlHandle& lease) override {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        journal_.events.push_back(name_ + " started");
        journal_.leases.emplace_back(name_, std::move(lease));
    }
    void fail(std::exception_ptr) override { journal_.note(name_ + " failed"); }
    void cancel() override { journal_.note(name_ + " cancelled"); }

private:
    std::uint64_t id_;
    std::string name_;
    std::string url_;
    Journal& journal_;
};

constexpr const char* HOST_A = "http://a.test/";
constexpr const char* HOST_B = "http://b.test:8080/x";

ClientConfiguration limits(std::uint64_t inFlight, std::uint64_t perHost) {
    return ClientConfiguration().setMaxRequestsInFlight(inFlight).setMaxRequestsPerHost(perHost);
}

// A synchronous caller on a thread of its own, which notes when it got its handle and keeps
// it until told to give it back.
struct SyncCaller {
    SyncCaller(CurlHandlePool& pool, std::string name, std::string url, Journal& journal)
        : thread(std::async(std::launch::async, [&pool, name, url, &journal, this] {
              PooledCurlHandle lease = pool.acquire(url);
              journal.note(name + " started");
              got.set_value();
              done.pass();
          })) {}
    ~SyncCaller() {
        done.open();
        thread.wait();
    }
    bool started() {
        return got.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

    std::promise<void> got;
    testsupport::Gate done;
    std::future<void> thread;
};

// The pool waits for the caller's entry in line, not for time: a caller that blocks shows in
// the count of what waits.
bool waitForPending(const CurlHandlePool& pool, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pool.pendingCount() != count) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// As libcurl counts connections to a host: by name and port, the scheme's port when the URL
// names none, whatever the case, the user information, path or query.
TEST(RequestLimitsInThePool, TheHostARequestCountsAgainstIsItsNameAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://Example.ORG/a?b#c", "example.org:80"},
        {"https://example.org", "example.org:443"},
        {"HTTPS://user:pw@example.org:8443/x", "example.org:8443"},
        {"http://example.org:80/", "example.org:80"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"https://[::1]/", "[::1]:443"},
        {"http://127.0.0.1:9?q", "127.0.0.1:9"},
    };
    for (const auto& [url, key] : cases) {
        EXPECT_EQ(curl::authorityOf(url).hostKey(), key) << url;
    }
}

TEST(RequestLimitsInThePool, WaitingRequestsOfBothRoadsStartInTheOrderTheyCame) {
    CurlHandlePool pool(1, 8, limits(1, 0), Logger());
    Journal journal;
    PooledCurlHandle first = pool.acquire(HOST_A);
    pool.acquireOrEnqueue(std::make_unique<NamedTransfer>(1, "async 1", HOST_A, journal));
    SyncCaller sync(pool, "sync", HOST_B, journal);
    ASSERT_TRUE(waitForPending(pool, 2));
    pool.acquireOrEnqueue(std::make_unique<NamedTransfer>(2, "async 2", HOST_B, journal));
    EXPECT_EQ(pool.runningCount(), 1u);
    EXPECT_EQ(pool.pendingCount(), 3u);

    first.reset();
    EXPECT_THAT(journal.snapshot(), ElementsAre("async 1 started"));
    journal.finish("async 1");
    ASSERT_TRUE(sync.started());
    EXPECT_THAT(journal.snapshot(), ElementsAre("async 1 started", "sync started"));
    sync.done.open();
    sync.thread.wait();
    EXPECT_THAT(journal.snapshot(),
                ElementsAre("async 1 started", "sync started", "async 2 started"));
    EXPECT_EQ(pool.runningCount(), 1u);
    EXPECT_EQ(pool.pendingCount(), 0u);
    journal.leases.clear();
    EXPECT_EQ(pool.runningCount(), 0u);
}

TEST(RequestLimitsInThePool, AHostAtItsLimitHoldsUpNoOtherHost) {
    CurlHandlePool pool(1, 8, limits(0, 2), Logger());
    Journal journal;
    PooledCurlHandle a1 = pool.acquire(HOST_A);
    PooledCurlHandle a2 = pool.acquire("HTTP://A.TEST:80/other");  // the same host
    pool.acquireOrEnqueue(std::make_unique<NamedTransfer>(1, "a3", HOST_A, journal));
    pool.acquireOrEnqueue(std::make_unique<NamedTransfer>(2, "b1", HOST_B, journal));
    PooledCurlHandle b2 = pool.acquire(HOST_B);  // does not wait behind a3
    pool.acquireOrEnqueue(std::make_unique<NamedTransfer>(3, "b3", HOST_B, journal));
    pool.acquireOrEnqueue(std::make_unique<NamedTransfer>(4, "a4", HOST_A, journal));
    EXPECT_THAT(journal.snapshot(), ElementsAre("b1 started"));
    EXPECT_EQ(pool.pendingCount(), 3u);

    // A slot of a goes to a's oldest; one of b to b's.
    b2.reset();
    EXPECT_THAT(journal.snapshot(), ElementsAre("b1 started", "b3 started"));
    a1.reset();
    EXPECT_THAT(journal.snapshot(), ElementsAre("b1 started", "b3 started", "a3 started"));
    a2.reset();
    EXPECT_THAT(journal.snapshot(),
                ElementsAre("b1 started", "b3 started", "a3 started", "a4 started"));
    EXPECT_EQ(pool.runningCount(), 4u);
    journal.leases.clear();
}

TEST(RequestLimitsInThePool, ARaisedLimitStartsWhatWaitsAndALoweredOneLetsTheRunningFinish) {
    CurlHandlePool pool(1, 8, limits(1, 0), Logger());
    Journal journal;
    for (std::uint64_t id = 1; id <= 5; ++id) {
        pool.acquireOrEnqueue(
            std::make_unique<NamedTransfer>(id, std::to_string(id), HOST_A, journal));
    }
    EXPECT_THAT(journal.snapshot(), ElementsAre("1 started"));

    pool.reconfigure(limits(3, 0));
    EXPECT_THAT(journal.snapshot(), ElementsAre("1 started", "2 started", "3 started"));

    pool.reconfigure(limits(1, 0));
    EXPECT_EQ(pool.runningCount(), 3u);  // nothing running is stopped
    journal.finish("1");
    journal.finish("2");
    EXPECT_THAT(journal.snapshot(), ElementsAre("1 started", "2 started", "3 started"));
    EXPECT_EQ(pool.pendingCount(), 2u);
    journal.finish("3");
    EXPECT_THAT(journal.snapshot(),
                ElementsAre("1 started", "2 started", "3 started", "4 started"));

    pool.reconfigure(ClientConfiguration());  // no limit: the rest start
    EXPECT_EQ(pool.pendingCount(), 0u);
    EXPECT_EQ(pool.runningCount(), 2u);
    journal.leases.clear();
}

TEST(RequestLimitsInThePool, ACancelledWaitingRequestIsCalledBackOnceAndNeverStarts) {
    CurlHandlePool pool(1, 8, limits(1, 0), Logger());
    Journal journal;
    PooledCurlHandle running = pool.acquire(HOST_A);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        pool.acquireOrEnqueue(
            std::make_unique<NamedTransfer>(id, std::to_string(id), HOST_A, journal));
    }
    EXPECT_TRUE(pool.cancelPending(2));
    EXPECT_FALSE(pool.cancelPending(2));
    pool.cancelAllPending();
    EXPECT_THAT(journal.snapshot(), ElementsAre("2 cancelled", "1 cancelled", "3 cancelled"));
    running.reset();
    EXPECT_EQ(pool.runningCount(), 0u);
    EXPECT_EQ(pool.pendingCount(), 0u);
    EXPECT_THAT(journal.snapshot(), ElementsAre("2 cancelled", "1 cancelled", "3 cancelled"));
}

// A synchronous caller in line is no asynchronous request: a cancel-all, and the owner's
// shutdown of the line, leave it waiting for its turn, which still comes.
TEST(RequestLimitsInThePool, ASynchronousCallerInLineOutlastsACancelAll) {
    CurlHandlePool pool(1, 8, limits(1, 0), Logger());
    Journal journal;
    PooledCurlHandle running = pool.acquire(HOST_A);
    pool.acquireOrEnqueue(std::make_unique<NamedTransfer>(1, "async", HOST_A, journal));
    SyncCaller sync(pool, "sync", HOST_A, journal);
    ASSERT_TRUE(waitForPending(pool, 2));
    pool.close();
    EXPECT_EQ(pool.pendingCount(), 1u);
    running.reset();
    ASSERT_TRUE(sync.started());
    EXPECT_THAT(journal.snapshot(), ElementsAre("async cancelled", "sync started"));
}

// Where waiting would stall the transfers that could end the wait, a caller at a limit is
// refused at once.
TEST(RequestLimitsInThePool, ACallerThatMayNotWaitIsRefusedAtALimit) {
    CurlHandlePool pool(1, 8, limits(0, 1), Logger());
    PooledCurlHandle running = pool.acquire(HOST_A);
    CurlHandlePool::NoWaitScope noWait;
    EXPECT_THROW(pool.acquire(HOST_A), HttpRequestFailedException);
    EXPECT_TRUE(pool.acquire(HOST_B) != nullptr);
    EXPECT_EQ(pool.pendingCount(), 0u);
}

}  // namespace
