// Scenarios 3 and 4: many small GETs kept 64 in flight through the asynchronous API, and the
// latency of one asynchronous request on an idle and on a busy client.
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

constexpr std::size_t window = 64;

/// Counts completions of one batch and lets the benchmark thread wait for the last.
class Batch {
public:
    explicit Batch(std::size_t total)
        : total_(total),
          unclaimed_(static_cast<long>(total) - static_cast<long>(std::min(total, window))) {}

    /// True when another request should be started in place of the finished one.
    bool claimNext() { return unclaimed_.fetch_sub(1) > 0; }
    void finished(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = failed_ || !ok;
        if (++done_ == total_) {
            allDone_.notify_all();
        }
    }
    /// False when a request failed or the batch did not end within a minute.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ended =
            allDone_.wait_for(lock, std::chrono::minutes(1), [this] { return done_ == total_; });
        return ended && !failed_;
    }
    std::size_t initial() const { return std::min(total_, window); }

private:
    const std::size_t total_;
    std::atomic<long> unclaimed_;
    std::mutex mutex_;
    std::condition_variable allDone_;
    std::size_t done_ = 0;
    bool failed_ = false;
};

void startClientChain(const HttpClient& client, const std::string& url, Batch& batch) {
    client.makeAsyncRequest(
        HttpRequest(HttpMethod::GET, url),
        CompletionHandler(
            [&client, &url, &batch](HttpRequest, HttpResponse response, std::exception_ptr error) {
                const bool ok = !error && response.getStatusCode() == 200;
                if (batch.claimNext()) {
                    startClientChain(client, url, batch);
                }
                batch.finished(ok);
            }));
}

void startRawChain(RawMultiLoop& loop, const std::string& url, Batch& batch) {
    loop.submit(url, [&loop, &url, &batch](CURLcode result, long status, const std::string&) {
        const bool ok = result == CURLE_OK && status == 200;
        if (batch.claimNext()) {
            startRawChain(loop, url, batch);
        }
        batch.finished(ok);
    });
}

template <class Start>
void windowed(benchmark::State& state, std::size_t total, Start&& start) {
    for (auto _ : state) {
        Batch batch(total);
        for (std::size_t i = 0; i < batch.initial(); ++i) {
            start(batch);
        }
        if (!batch.wait()) {
            state.SkipWithError("a request failed or the batch timed out");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(total));
}

ClientConfiguration threadsAndRequests(std::uint64_t threads, std::uint64_t perThread) {
    ClientConfiguration configuration;
    configuration.setMaxThreads(threads).setMaxRequestsPerThread(perThread);
    return configuration;
}

void registerWindowed() {
    const auto& env = BenchEnvironment::get();
    const std::size_t total = env.count(2000, 2 * window);
    const std::string url = env.smallUrl();
    // maxThreads × maxRequestsPerThread = 64: on one I/O thread, and spread over four.
    for (auto [threads, perThread] : {std::pair<int, int>{1, 64}, std::pair<int, int>{4, 16}}) {
        const std::string name = "s3_async_64_in_flight/client_" + std::to_string(threads) + "x" +
                                 std::to_string(perThread);
        benchmark::RegisterBenchmark(
            name.c_str(),
            [=](benchmark::State& state) {
                auto client = ClientContender::directClient(threadsAndRequests(threads, perThread));
                windowed(state, total,
                         [&](Batch& batch) { startClientChain(*client, url, batch); });
            })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(
        "s3_async_64_in_flight/raw_multi",
        [=](benchmark::State& state) {
            RawMultiLoop loop;
            windowed(state, total, [&](Batch& batch) { startRawChain(loop, url, batch); });
        })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#ifdef HTTPCLIENT_BENCH_HAS_CPPREST
    benchmark::RegisterBenchmark(
        "s3_async_64_in_flight/cpprest",
        [=](benchmark::State& state) {
            CpprestPeer peer(env.http);
            try {
                for (auto _ : state) {
                    peer.getWindowed("/files/100b.bin", total, window);
                }
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
            }
            state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(total));
        })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#endif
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
                RawMultiLoop loop;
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
    registerWindowed();
    registerLatency();
}

}  // namespace httpclient::bench
