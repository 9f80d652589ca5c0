// Many consumers taking and releasing clients of the hosted bundle at the same time.
#include "BundleHostFixture.hpp"

#include <cppmicroservices/ServiceObjects.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace bundletest {
namespace {

using BundleConcurrencyTest = BundleHostFixture;

TEST_F(BundleConcurrencyTest, ConcurrentConsumersEachGetAClientOfTheirOwn) {
    constexpr std::size_t CONSUMERS = 8;
    constexpr int REQUESTS_EACH = 3;
    RegisterReferences();
    const auto objects = context_.GetServiceObjects(ClientReference());

    std::mutex mutex;
    std::condition_variable allHold;
    std::size_t holding = 0;
    std::vector<const HttpClient*> clients(CONSUMERS, nullptr);
    std::vector<std::weak_ptr<HttpClient>> released(CONSUMERS);

    std::vector<std::thread> consumers;
    for (std::size_t i = 0; i < CONSUMERS; ++i) {
        consumers.emplace_back([&, i] {
            auto client = objects.GetService();
            if (client) {
                for (int r = 0; r < REQUESTS_EACH; ++r) {
                    ExpectRequestCompletes(*client, "/consumer");
                }
            }
            // Everyone holds a client at the same time, so equal addresses mean a shared one.
            std::unique_lock<std::mutex> lock(mutex);
            clients[i] = client.get();
            released[i] = client;
            ++holding;
            allHold.notify_all();
            allHold.wait(lock, [&] { return holding == CONSUMERS; });
            lock.unlock();
            client.reset();
        });
    }
    for (auto& consumer : consumers) {
        consumer.join();
    }

    const std::set<const HttpClient*> distinct(clients.begin(), clients.end());
    EXPECT_EQ(distinct.size(), CONSUMERS);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    EXPECT_EQ(server_.requestCount(), CONSUMERS * REQUESTS_EACH);
    EXPECT_EQ(server_.connectionCount(), CONSUMERS) << "clients shared a connection cache";
    for (const auto& client : released) {
        EXPECT_TRUE(client.expired());
    }
    // Each client closes its kept-alive connection when it is destroyed.
    EXPECT_TRUE(server_.waitForClosedConnections(CONSUMERS));
}

}  // namespace
}  // namespace bundletest
