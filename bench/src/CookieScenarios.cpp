// Scenario 10: what keeping cookies costs per request. Small GETs on three roads (synchronous on
// one thread, synchronous on eight threads sharing eight handles, asynchronous with eight in
// flight on one I/O thread), each with cookies off, with a jar of 20 cookies for the server that
// every request sends and no response changes, and with that jar and a server that sets one
// cookie anew on every response, so that the jar changes with every request.
#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "Scenarios.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace httpclient::bench {

using foundation::httpclient_core::ClientConfiguration;
using foundation::httpclient_core::CompletionHandler;
using foundation::httpclient_core::HttpClient;
using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;

namespace {

enum class Jar { Off, Kept, Changing };

constexpr int JAR_COOKIES = 20;
constexpr unsigned THREADS = 8;
constexpr unsigned IN_FLIGHT = 8;

// A fresh jar file for each run: the client saves its jar over it when it goes.
std::string writeJar(const BenchEnvironment& env, const std::string& name) {
    const std::string path = env.tmpDir + "/" + name + ".cookies";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "# Netscape HTTP Cookie File\n\n";
    for (int i = 0; i < JAR_COOKIES; ++i) {
        out << env.host << "\tFALSE\t/\tFALSE\t4102444800\tcookie" << i << "\t"
            << std::string(24, static_cast<char>('a' + i % 26)) << "\n";
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::shared_ptr<HttpClient> makeClient(Jar jar, const std::string& name) {
    ClientConfiguration configuration;
    configuration.setMaxThreads(1).setMaxRequestsPerThread(THREADS);
    if (jar != Jar::Off) {
        configuration.setCookieFileUtf8(writeJar(BenchEnvironment::get(), name));
    }
    return ClientContender::directClient(configuration);
}

std::string urlFor(Jar jar) {
    const auto& env = BenchEnvironment::get();
    // /cookie/ answers the same file with a Set-Cookie whose value is new every time.
    return jar == Jar::Changing ? env.httpUrl("/cookie/100b.bin") : env.smallUrl();
}

// Runs `block` per iteration (it returns the requests it made) and reports the process's CPU
// time (every thread's) per request.
template <class Block>
void measure(benchmark::State& state, Block&& block) {
    try {
        block();  // connections opened, the pool grown
        const double cpu = processCpuSeconds();
        std::size_t requests = 0;
        for (auto _ : state) {
            requests += block();
        }
        if (requests > 0) {
            state.counters["cpu_us_per_item"] =
                (processCpuSeconds() - cpu) * 1e6 / double(requests);
        }
        state.SetItemsProcessed(static_cast<int64_t>(requests));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void get(const HttpClient& client, const std::string& url) {
    if (clientGet(client, url) != 200) {
        throw std::runtime_error("unexpected status");
    }
}

std::size_t syncBlock(const HttpClient& client, const std::string& url, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        get(client, url);
    }
    return count;
}

std::size_t threadsBlock(const HttpClient& client, const std::string& url, std::size_t each) {
    std::vector<std::thread> threads;
    std::exception_ptr failure;
    std::mutex mutex;
    for (unsigned t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            try {
                syncBlock(client, url, each);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                failure = std::current_exception();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return each * THREADS;
}

// `total` requests kept IN_FLIGHT at once: each handler starts the next.
class Chain {
public:
    Chain(const HttpClient& client, std::string url, std::size_t total)
        : client_(client), url_(std::move(url)), left_(static_cast<long>(total)), total_(total) {}

    std::size_t run() {
        for (unsigned i = 0; i < IN_FLIGHT && claim(); ++i) {
            start();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!done_.wait_for(lock, std::chrono::minutes(1), [this] { return ended_ == total_; }) ||
            failed_) {
            throw std::runtime_error("an asynchronous request failed or hung");
        }
        return total_;
    }

private:
    bool claim() { return left_.fetch_sub(1) > 0; }
    void start() {
        client_.makeAsyncRequest(
            HttpRequest(HttpMethod::GET, url_),
            CompletionHandler([this](HttpRequest, HttpResponse response, std::exception_ptr error) {
                const bool ok = !error && response.getStatusCode() == 200;
                if (claim()) {
                    start();
                }
                std::lock_guard<std::mutex> lock(mutex_);
                failed_ = failed_ || !ok;
                if (++ended_ == total_) {
                    done_.notify_all();
                }
            }));
    }

    const HttpClient& client_;
    const std::string url_;
    std::atomic<long> left_;
    const std::size_t total_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t ended_ = 0;
    bool failed_ = false;
};

}  // namespace

void registerCookieScenarios() {
    const auto& env = BenchEnvironment::get();
    const struct {
        Jar jar;
        const char* name;
    } jars[] = {{Jar::Off, "off"}, {Jar::Kept, "kept"}, {Jar::Changing, "kept_changing"}};
    const std::size_t block = env.count(400);
    for (const auto& [jar, name] : jars) {
        const std::string suffix = name;
        benchmark::RegisterBenchmark(("s10_cookies_sync_1_thread/" + suffix).c_str(),
                                     [jar = jar, suffix, block](benchmark::State& state) {
                                         const auto client = makeClient(jar, "sync1-" + suffix);
                                         const std::string url = urlFor(jar);
                                         measure(state,
                                                 [&] { return syncBlock(*client, url, block); });
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("s10_cookies_sync_8_threads/" + suffix).c_str(),
            [jar = jar, suffix, block](benchmark::State& state) {
                const auto client = makeClient(jar, "sync8-" + suffix);
                const std::string url = urlFor(jar);
                const std::size_t each = std::max<std::size_t>(1, block / THREADS);
                measure(state, [&] { return threadsBlock(*client, url, each); });
            })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("s10_cookies_async_8_in_flight/" + suffix).c_str(),
                                     [jar = jar, suffix, block](benchmark::State& state) {
                                         const auto client = makeClient(jar, "async-" + suffix);
                                         const std::string url = urlFor(jar);
                                         measure(state,
                                                 [&] { return Chain(*client, url, block).run(); });
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace httpclient::bench
