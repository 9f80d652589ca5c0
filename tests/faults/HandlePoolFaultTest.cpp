// The handle pool's own failure paths, each provoked at its step: what happens to waiting
// transfers when the handle they wait for cannot be handed on.
#include "curl/common/CurlErrors.hpp"
#include "curl/common/FaultInjection.hpp"
#include "curl/transfer/CurlHandlePool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
namespace faults = foundation::httpclient_core::curl::faults;
using curl::CurlHandlePool;
using curl::Logger;
using curl::PooledCurlHandle;
using faults::Site;
using faults::siteBit;

struct Disarm {
    ~Disarm() { faults::disarm(); }
};

// What happened to one waiting transfer, in order.
struct History {
    std::vector<std::string> events;
    std::vector<PooledCurlHandle> leases;
};

// A waiting transfer of the pool's own interface that records what the pool does with it. Its
// start keeps the lease (as a running transfer would) or fails.
class RecordingTransfer final : public curl::WaitingTransfer {
public:
    RecordingTransfer(std::uint64_t id, History& history, bool startFails)
        : id_(id), history_(history), startFails_(startFails) {}

    std::uint64_t id() const noexcept override { return id_; }
    std::string_view url() const noexcept override { return "http://127.0.0.1/"; }
    void start(PooledCurlHandle& lease) override {
        if (startFails_) {
            history_.events.push_back(std::to_string(id_) + " start failed");
            throw std::runtime_error("start failed");
        }
        history_.events.push_back(std::to_string(id_) + " started");
        history_.leases.push_back(std::move(lease));
    }
    void fail(std::exception_ptr error) override {
        std::string what;
        try {
            std::rethrow_exception(error);
        } catch (const std::bad_alloc&) {
            what = "bad_alloc";
        } catch (const curl::CurlRuntimeException&) {
            what = "libcurl error";
        } catch (const std::exception& e) {
            what = e.what();
        }
        history_.events.push_back(std::to_string(id_) + " failed: " + what);
    }
    void cancel() override { history_.events.push_back(std::to_string(id_) + " cancelled"); }

private:
    std::uint64_t id_;
    History& history_;
    bool startFails_;
};

// The pool's only handle is leased; the transfers given wait for it.
struct OneHandleWithWaiters {
    explicit OneHandleWithWaiters(std::vector<bool> startFails) {
        lease = pool.acquire();
        std::uint64_t id = 1;
        for (bool fails : startFails) {
            pool.acquireOrEnqueue(std::make_unique<RecordingTransfer>(id++, history, fails));
        }
    }
    ~OneHandleWithWaiters() { history.leases.clear(); }

    CurlHandlePool pool{1, 1, ClientConfiguration(), Logger()};
    History history;
    PooledCurlHandle lease;
};

// The only handle comes back while transfers wait for it, and something on its way fails.
struct ReturnCase {
    const char* name;
    std::vector<bool> startFails;  // one per waiting transfer
    faults::SiteSet sites;
    faults::Mode mode;
    std::vector<std::string> events;
    std::uint64_t handlesLeft;
};

class HandleReturnFaults : public testing::TestWithParam<ReturnCase> {};

TEST_P(HandleReturnFaults, EveryWaiterStartsOrFailsOnce) {
    const ReturnCase& c = GetParam();
    OneHandleWithWaiters setup(c.startFails);
    {
        Disarm disarm;
        faults::arm(0, c.sites, c.mode);
        setup.lease.reset();
    }
    EXPECT_EQ(setup.history.events, c.events);
    EXPECT_EQ(setup.pool.pendingCount(), 0u);
    EXPECT_EQ(setup.pool.createdCount(), c.handlesLeft);
    // With the failures over the pool serves again, growing afresh when it has to.
    setup.history.leases.clear();
    PooledCurlHandle again = setup.pool.acquire();
    EXPECT_EQ(setup.pool.createdCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    HandlePoolFaults, HandleReturnFaults,
    testing::Values(
        // The reset's option fails once: a new handle takes the broken one's place.
        ReturnCase{"BrokenHandleReplaced",
                   {false},
                   siteBit(Site::EasyOption),
                   faults::Mode::Once,
                   {"1 started"},
                   1},
        // Every option fails from then on: the handle cannot be reset, and no new one can be
        // given its defaults. Nothing would ever start the waiters.
        ReturnCase{"NoHandleCanBeMade",
                   {false, false},
                   siteBit(Site::EasyOption),
                   faults::Mode::FromThenOn,
                   {"1 failed: libcurl error", "2 failed: libcurl error"},
                   0},
        // The first waiter's start fails under the mutex, and without room to defer its lease
        // the handle is lost; the second one would wait for ever.
        ReturnCase{"LeaseOfAFailedStartLost",
                   {true, false},
                   siteBit(Site::Allocation),
                   faults::Mode::FromThenOn,
                   {"1 start failed", "1 failed: start failed", "2 failed: bad_alloc"},
                   0}),
    [](const testing::TestParamInfo<ReturnCase>& test) { return std::string(test.param.name); });

TEST(HandlePoolFaults, CancellingAllWithoutMemoryStillCallsEveryWaiter) {
    OneHandleWithWaiters setup({false, false, false});
    {
        Disarm disarm;
        faults::arm(0, faults::ALL_SITES, faults::Mode::FromThenOn);
        setup.pool.close();
    }
    EXPECT_EQ(setup.history.events,
              (std::vector<std::string>{"1 cancelled", "2 cancelled", "3 cancelled"}));
    EXPECT_EQ(setup.pool.pendingCount(), 0u);
}

}  // namespace
