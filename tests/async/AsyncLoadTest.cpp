// Many asynchronous requests against nginx on a full client, a quarter of them cancelled from
// another thread while they wait or run: every handler runs once with an outcome that fits,
// and nothing is left open.
#include "curl/client/CurlHttpClient.hpp"

#include "AsyncTestSupport.hpp"

#include <testsupport/NginxFixture.hpp>
#include <testsupport/ProcessFigures.hpp>
#include <testsupport/RandomCanceller.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

namespace {

using namespace foundation::httpclient_core;
using asynctest::Completion;
using asynctest::Recorder;
using curl::CurlHttpClient;
using testsupport::NginxFixture;
using testsupport::openDescriptors;

// HTTPCLIENT_LOAD_REQUESTS overrides the count, for a longer soak by hand.
std::size_t requestCount() {
    if (const char* forced = std::getenv("HTTPCLIENT_LOAD_REQUESTS")) {
        return static_cast<std::size_t>(std::stoul(forced));
    }
    return 2000;
}

TEST(AsyncLoad, QuarterCancelledAtRandomEveryHandlerOnceAndNoDescriptorLeft) {
    if (!NginxFixture::available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    const std::vector<std::pair<std::string, std::uint64_t>> files = {{"100b.bin", 100},
                                                                      {"8k.bin", 8 * 1024}};
    NginxFixture::Options options;
    options.files.clear();
    for (const auto& [name, size] : files) {
        options.files.push_back({name, size});
    }
    // The requests chosen for cancelling download this at 4 KiB a second, for minutes: each
    // cancel certainly finds its request still waiting or running, however slow the machine.
    options.files.push_back({"1m.bin", 1024 * 1024});
    options.extraServerConfig = "location /slow/ { alias @ROOT@/files/; limit_rate 4k; }\n";
    options.https = false;
    NginxFixture nginx(options);
    const std::size_t total = requestCount();
    std::vector<std::string> expected;
    for (const auto& file : files) {
        expected.push_back(NginxFixture::expectedContent(file.second));
    }

    std::mt19937_64 random(20240613);
    std::vector<std::uint64_t> toCancel;
    for (std::uint64_t id = 0; id < total; ++id) {
        if (random() % 4 == 0) {
            toCancel.push_back(id);
        }
    }
    std::shuffle(toCancel.begin(), toCancel.end(), random);
    const std::set<std::uint64_t> chosen(toCancel.begin(), toCancel.end());

    const std::size_t descriptorsBefore = openDescriptors();
    Recorder recorder;
    {
        ClientConfiguration configuration;
        configuration.setMaxThreads(4).setMaxRequestsPerThread(8);
        CurlHttpClient client(configuration);

        // Each cancel as soon as its id exists, at a random point of its wait or transfer.
        testsupport::RandomCanceller canceller(
            toCancel, total, 0, 64, [&](std::uint64_t id) { client.cancelAsyncRequest(id); });
        for (std::uint64_t id = 0; id < total; ++id) {
            const std::string& file = files[id % files.size()].first;
            const std::string path = chosen.count(id) != 0 ? "/slow/1m.bin" : "/files/" + file;
            const RequestId given = client.makeAsyncRequest(
                HttpRequest(HttpMethod::GET, nginx.httpUrl(path)), recorder.handler(id));
            ASSERT_EQ(given, id);
            canceller.made(id);
        }
        canceller.join();
        ASSERT_TRUE(recorder.waitFor(total, std::chrono::seconds(120)));
    }

    const auto calls = recorder.callsPerId();
    ASSERT_EQ(calls.size(), total);
    for (const auto& [id, count] : calls) {
        EXPECT_EQ(count, 1) << "id " << id;
    }
    std::size_t cancelled = 0;
    for (const Completion& c : recorder.completions()) {
        if (c.kind == "cancelled") {
            ++cancelled;
            EXPECT_EQ(chosen.count(c.id), 1u) << "id " << c.id << " was never cancelled";
            continue;
        }
        ASSERT_EQ(c.kind, "ok") << "id " << c.id << ": " << asynctest::messageOf(c.error);
        EXPECT_EQ(c.status, 200) << "id " << c.id;
        EXPECT_EQ(c.body, expected[c.id % files.size()]) << "id " << c.id;
    }
    EXPECT_EQ(cancelled, chosen.size());
    RecordProperty("cancelled", static_cast<int>(cancelled));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

}  // namespace
