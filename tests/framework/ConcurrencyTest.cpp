#include "FrameworkFixture.hpp"

#include <testsupport/Gate.hpp>

#include <atomic>

namespace framework_test {
namespace {

using cppmicroservices::logservice::LogService;
using testsupport::runTogether;

class ConcurrencyTest : public FrameworkFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ConcurrencyTest, ConcurrentRequestsAndReleasesBalance) {
    constexpr int ROUNDS = 40;
    RegisterReferences();
    const auto objects = context_.GetServiceObjects(context_.GetServiceReference<Greeter>());
    const auto counterRef = context_.GetServiceReference<Counter>();
    std::atomic<int> failures{0};
    std::vector<std::shared_ptr<Counter>> counters(static_cast<std::size_t>(GetParam()));

    runTogether(GetParam(), [&](int t) {
        counters[static_cast<std::size_t>(t)] = context_.GetService(counterRef);
        for (int round = 0; round < ROUNDS; ++round) {
            auto first = objects.GetService();
            auto second = objects.GetService();
            if (!first || first == second || first->Greet() != "hello") {
                ++failures;
            }
        }
    });

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(probe_->Count("construct"), 2 * ROUNDS * GetParam());
    EXPECT_EQ(probe_->Count("destroy"), probe_->Count("construct"));
    EXPECT_EQ(probe_->Count("deactivate"), probe_->Count("activate"));
    for (const auto& counter : counters) {
        EXPECT_EQ(counter, counters.front()) << "one singleton for every thread";
    }
}

TEST_P(ConcurrencyTest, ReferencesComeAndGoWhileConsumersRequest) {
    constexpr int TOGGLES = 60;
    RegisterReferences();
    std::atomic<bool> done{false};

    runTogether(GetParam() + 1, [&](int t) {
        if (t == 0) {
            for (int i = 0; i < TOGGLES; ++i) {
                logRegistration_.Unregister();
                logRegistration_ = context_.RegisterService<LogService>(log_);
            }
            done = true;
            return;
        }
        while (!done) {
            const auto ref = context_.GetServiceReference<Greeter>();
            if (!ref) {
                continue;
            }
            // Null when the service went away after the lookup.
            if (auto greeter = context_.GetServiceObjects(ref).GetService()) {
                greeter->Greet();
            }
        }
    });

    EXPECT_TRUE(context_.GetServiceReference<Greeter>());
    EXPECT_EQ(probe_->Count("destroy"), probe_->Count("construct"));
    EXPECT_EQ(probe_->Count("unbind"), probe_->Count("bind"));
    EXPECT_EQ(probe_->Count("deactivate"), probe_->Count("activate"));
}

INSTANTIATE_TEST_SUITE_P(Threads, ConcurrencyTest, ::testing::Values(1, 8, 20));

}  // namespace
}  // namespace framework_test
