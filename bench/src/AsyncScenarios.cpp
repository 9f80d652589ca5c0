// Scenario 4: the latency of one asynchronous request on an idle and on a busy client. (Many
// small GETs kept 1 to 256 in flight are measured interleaved: InterleavedMain.cpp.)
#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "Peers.hpp"
#include "RawMultiLoop.hpp"
#include "Scenarios.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace httpclient::bench {

using foundation::httpclient_core::ClientConfiguration;
using foundation::httpclient_core::CompletionHandler;
using foundation::httpclient_core::HttpClient;
using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;
using Clock = std::chrono::steady_clock;

namespace {

ClientConfiguration threadsAndRequests(std::uint64_t threads, std::uint64_t perThread) {
    ClientConfiguration configuration;
    configuration.setMaxThreads(threads).setMaxRequestsPerThread(perThread);
    return configuration;
}

/// The moment a handler ran, for the benchmark thread that waits for it.
class Arrival {
public:
    void mark(bool ok) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        at_ = now;
        ok_ = ok;
        arrived_.notify_all();
    }
    /// Waits for the mark; nullopt when it did not come within 10 s or the request failed.
    std::optional<Clock::time_point> wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(10),
                               [this] { return at_.has_value(); }) ||
            !ok_) {
            return std::nullopt;
        }
        auto at = *at_;
        at_.reset();
        return at;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<Clock::time_point> at_;
    bool ok_ = false;
};

// Manual time: from just before the request is handed over to the moment its handler runs.
template <class Send>
void latency(benchmark::State& state, Send&& send) {
    Arrival arrival;
    // The connection is opened before the clock runs.
    send(arrival);
    if (!arrival.wait()) {
        state.SkipWithError("no answer within 10 s");
        return;
    }
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        const auto start = Clock::now();
        send(arrival);
        const auto at = arrival.wait();
        if (!at) {
            state.SkipWithError("no answer within 10 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
    }
    if (state.iterations() > 0) {
        state.counters["cpu_us_per_item"] =
            (processCpuSeconds() - cpu) * 1e6 / double(state.iterations());
    }
    state.SetItemsProcessed(state.iterations());
}

void registerLatency() {
    const auto& env = BenchEnvironment::get();
    const std::string url = env.smallUrl();
    const std::string slow = env.slowUrl();
    for (bool busy : {false, true}) {
        const std::string scenario = busy ? "s4_async_latency_busy/" : "s4_async_latency_idle/";
        // One I/O executor, so that the slow transfer and the measured requests share it.
        benchmark::RegisterBenchmark(
            (scenario + "client").c_str(),
            [=](benchmark::State& state) {
                auto client = ClientContender::directClient(threadsAndRequests(1, 8));
                if (busy) {
                    client->makeAsyncRequest(
                        HttpRequest(HttpMethod::GET, slow),
                        CompletionHandler([](HttpRequest, HttpResponse, std::exception_ptr) {}));
                }
                latency(state, [&](Arrival& arrival) {
                    client->makeAsyncRequest(
                        HttpRequest(HttpMethod::GET, url),
                        CompletionHandler([&arrival](HttpRequest, HttpResponse response,
                                                     std::exception_ptr error) {
                            arrival.mark(!error && response.getStatusCode() == 200);
                        }));
                });
                client->cancelAllAsyncRequests();
            })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            (scenario + "raw_multi").c_str(),
            [=](benchmark::State& state) {
                RawMultiLoop loop(8);  // the client's 1 × 8
                if (busy) {
                    loop.submit(slow, nullptr);
                }
                latency(state, [&](Arrival& arrival) {
                    loop.submit(url, [&arrival](CURLcode result, long status, const std::string&) {
                        arrival.mark(result == CURLE_OK && status == 200);
                    });
                });
            })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

void registerAsyncScenarios() {
    registerLatency();
}

}  // namespace httpclient::bench
