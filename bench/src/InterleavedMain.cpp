// Throughput ratios measured interleaved: every contender of a scenario lives in this one
// process, and the contenders take turns in many short blocks (the order rotating from round
// to round), so that a slower or faster spell of a shared machine falls on all of them alike.
// Per block it records the wall time, the process's CPU time (every thread: the client's I/O
// and callback threads too) and its context switches; bench/run's report takes the ratio of
// each contender against the baselines per round, then the median and range over the rounds.
//
//   httpclient_bench_interleaved --out FILE [--rounds N] [--scenario REGEX] [--only NAME]
//                                [--perf-ctl FIFO --perf-ack FIFO]
//
// Scenarios: s1_sync_1_thread, s2_sync_8_threads, s6_sync_https (synchronous 100-byte GETs),
// s3_async_<W> for W = 1, 8, 64, 256 in flight on one I/O thread against a raw multi loop,
// s5_download_memory and s5_download_file (100 MiB, one download per block).
// Every contender warms up the same way before any block: its connections are opened at once
// (one per thread, or W for an asynchronous window), and one untimed round follows.
// --only keeps one contender; with --perf-ctl, "perf stat --control" is enabled around the
// timed rounds only (bench/run counts futex calls per request that way).
#include "AsyncChains.hpp"
#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "Downloads.hpp"
#include "Peers.hpp"
#include "RawMultiLoop.hpp"
#include "Scenarios.hpp"
#include "SyncContenders.hpp"

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench = httpclient::bench;
using foundation::httpclient_core::ClientConfiguration;

namespace {

/// One contender of a scenario: `warm` opens its connections and runs once untimed; `block`
/// runs one block of requests, `share` (0 < share <= 1) of the full count, and returns how
/// many. Both throw on a failed request.
struct Contender {
    std::string name;
    std::function<void()> warm;
    std::function<std::size_t(double share)> block;
};

struct Scenario {
    std::string name;
    std::function<std::vector<Contender>()> make;
    std::size_t maxRounds = 0;  // 0: as many as asked for
};

/// Releases every waiting thread once `count` have arrived.
class StartLine {
public:
    explicit StartLine(std::size_t count) : left_(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--left_ == 0) {
            allThere_.notify_all();
            return;
        }
        allThere_.wait(lock, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable allThere_;
    std::size_t left_;
};

long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void expect200(long status) {
    if (status != 200) {
        throw std::runtime_error("unexpected status " + std::to_string(status));
    }
}

// `share` of `full`, and at least `least`.
std::size_t scaled(std::size_t full, double share, std::size_t least) {
    return std::max(least, static_cast<std::size_t>(double(full) * share + 0.5));
}

// Runs `work(i)` on `threads` threads that start together; rethrows the first failure.
void onThreads(std::size_t threads, const std::function<void(std::size_t)>& work) {
    StartLine start(threads);
    std::mutex failureMutex;
    std::exception_ptr failure;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            try {
                start.arriveAndWait();
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                failure = failure ? failure : std::current_exception();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// A synchronous contender on `threads` threads, each with a GET of its own made on its thread,
// each thread's connection opened at the same moment as the others'.
Contender syncContender(const bench::SyncContender& source, std::size_t threads,
                        std::size_t perThread) {
    auto gets = std::make_shared<std::vector<bench::Get>>(threads);
    auto warm = [source, gets, threads] {
        source.prepare();
        // The GETs are made on the threads too: a peer may connect while it is built.
        auto made = std::make_shared<StartLine>(threads);
        onThreads(threads, [&](std::size_t i) {
            (*gets)[i] = source.make();
            made->arriveAndWait();
            std::string body;
            expect200((*gets)[i](body));
        });
    };
    auto block = [gets, threads, perThread](double share) {
        const std::size_t count = scaled(perThread, share, 1);
        if (threads == 1) {
            std::string body;
            for (std::size_t n = 0; n < count; ++n) {
                expect200((*gets)[0](body));
            }
        } else {
            onThreads(threads, [&](std::size_t i) {
                std::string body;
                for (std::size_t n = 0; n < count; ++n) {
                    expect200((*gets)[i](body));
                }
            });
        }
        return threads * count;
    };
    return Contender{source.name, warm, block};
}

std::vector<Contender> syncScenario(bool https, const std::string& name, std::size_t threads,
                                    std::size_t perThread) {
    auto share = std::make_shared<bench::RawShare>();
    std::vector<Contender> list;
    for (const auto& source : bench::syncContenders(https, name, share)) {
        list.push_back(syncContender(source, threads, perThread));
    }
    return list;
}

std::string taggedUrl(const std::string& scenario, const std::string& contender) {
    return bench::smallTarget(false, scenario + "." + contender).url;
}

std::vector<Contender> asyncScenario(const std::string& name, std::size_t window,
                                     std::size_t total) {
    std::vector<Contender> list;
    auto clientContender = [&](std::uint64_t threads, std::size_t perThread) {
        const std::string contender =
            "client_" + std::to_string(threads) + "x" + std::to_string(perThread);
        ClientConfiguration configuration;
        configuration.setMaxThreads(threads).setMaxRequestsPerThread(perThread);
        auto client = std::make_shared<std::shared_ptr<foundation::httpclient_core::HttpClient>>();
        auto url = std::make_shared<std::string>(taggedUrl(name, contender));
        auto run = [client, url, window](std::size_t count) {
            bench::Batch batch(count, window);
            for (std::size_t i = 0; i < batch.initial(); ++i) {
                bench::startClientChain(**client, *url, batch);
            }
            if (!batch.wait()) {
                throw std::runtime_error("a request failed or the batch timed out");
            }
            return count;
        };
        list.push_back(Contender{
            contender,
            [client, configuration, run, window, total] {
                *client = bench::ClientContender::directClient(configuration);
                run(window);  // the window's connections, opened at once
                run(total);
            },
            [run, total, window](double share) { return run(scaled(total, share, window)); }});
    };
    clientContender(1, window);
    auto loop = std::make_shared<std::unique_ptr<bench::RawMultiLoop>>();
    auto rawUrl = std::make_shared<std::string>(taggedUrl(name, "raw_multi"));
    auto runRaw = [loop, rawUrl, window](std::size_t count) {
        bench::Batch batch(count, window);
        for (std::size_t i = 0; i < batch.initial(); ++i) {
            bench::startRawChain(**loop, *rawUrl, batch);
        }
        if (!batch.wait()) {
            throw std::runtime_error("a request failed or the batch timed out");
        }
        return count;
    };
    list.push_back(Contender{
        "raw_multi",
        [loop, runRaw, window, total] {
            *loop = std::make_unique<bench::RawMultiLoop>(static_cast<long>(window));
            runRaw(window);
            runRaw(total);
        },
        [runRaw, total, window](double share) { return runRaw(scaled(total, share, window)); }});
    if (window == 64) {
        // The same window spread over four I/O threads, for comparison.
        clientContender(4, 16);
#ifdef HTTPCLIENT_BENCH_HAS_CPPREST
        auto peer = std::make_shared<std::unique_ptr<bench::CpprestPeer>>();
        const std::string path = bench::smallTarget(false, name + ".cpprest").path;
        list.push_back(Contender{"cpprest",
                                 [peer, path, window, total] {
                                     *peer = std::make_unique<bench::CpprestPeer>(
                                         bench::BenchEnvironment::get().http);
                                     (*peer)->getWindowed(path, window, window);
                                     (*peer)->getWindowed(path, total, window);
                                 },
                                 [peer, path, window, total](double share) {
                                     const std::size_t count = scaled(total, share, window);
                                     (*peer)->getWindowed(path, count, window);
                                     return count;
                                 }});
#endif
    }
    return list;
}

// One download per block (a slower contender's blocks are not shortened below one).
std::vector<Contender> downloadScenario(bench::Sink sink) {
    std::vector<Contender> list;
    for (auto& [name, make] : bench::downloadContenders(sink)) {
        auto once = std::make_shared<bench::Download>();
        list.push_back(Contender{name,
                                 [once, make = make] {
                                     *once = make();
                                     expect200((*once)());
                                 },
                                 [once](double) {
                                     expect200((*once)());
                                     return std::size_t{1};
                                 }});
    }
    return list;
}

std::vector<Scenario> scenarios() {
    const auto& env = bench::BenchEnvironment::get();
    std::vector<Scenario> list;
    const std::size_t sequential = env.count(200, 3);
    list.push_back({"s1_sync_1_thread",
                    [=] { return syncScenario(false, "s1_sync_1_thread", 1, sequential); }});
    const std::size_t perThread = env.count(100, 2);
    list.push_back({"s2_sync_8_threads",
                    [=] { return syncScenario(false, "s2_sync_8_threads", 8, perThread); }});
    if (!env.https.empty()) {
        list.push_back(
            {"s6_sync_https", [=] { return syncScenario(true, "s6_sync_https", 1, sequential); }});
    }
    for (std::size_t window : {1u, 8u, 64u, 256u}) {
        const std::string name = "s3_async_" + std::to_string(window);
        const std::size_t total = env.smoke ? 2 * window : std::max<std::size_t>(400, 8 * window);
        list.push_back({name, [=] { return asyncScenario(name, window, total); }});
    }
    // A block is a whole 100 MiB download: fewer rounds keep the run bounded.
    list.push_back(
        {"s5_download_memory", [] { return downloadScenario(bench::Sink::Memory); }, 15});
    list.push_back({"s5_download_file", [] { return downloadScenario(bench::Sink::File); }, 15});
    return list;
}

/// "perf stat --control": enable and disable the counters, waiting for perf's acknowledgement.
class PerfControl {
public:
    PerfControl(const std::string& control, const std::string& ack)
        : control_(control), ack_(ack) {}
    void send(const char* command) {
        if (control_.empty()) {
            return;
        }
        {
            std::ofstream out(control_);
            out << command << '\n';
        }
        std::ifstream in(ack_);
        std::string reply;
        std::getline(in, reply);
    }

private:
    std::string control_;
    std::string ack_;
};

struct Options {
    std::string out;
    std::size_t rounds = 30;
    std::string scenario = ".";
    std::string only;
    std::string perfControl;
    std::string perfAck;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--out") {
            options.out = value;
        } else if (key == "--rounds") {
            options.rounds = std::stoul(value);
        } else if (key == "--scenario") {
            options.scenario = value;
        } else if (key == "--only") {
            options.only = value;
        } else if (key == "--perf-ctl") {
            options.perfControl = value;
        } else if (key == "--perf-ack") {
            options.perfAck = value;
        } else {
            throw std::invalid_argument("unknown argument " + key);
        }
    }
    if (options.out.empty()) {
        throw std::invalid_argument("--out FILE is required");
    }
    return options;
}

void runScenario(const Scenario& scenario, const Options& options, std::FILE* out,
                 PerfControl& perf) {
    std::vector<Contender> contenders = scenario.make();
    if (!options.only.empty()) {
        contenders.erase(std::remove_if(contenders.begin(), contenders.end(),
                                        [&](const Contender& c) { return c.name != options.only; }),
                         contenders.end());
    }
    if (contenders.empty()) {
        return;
    }
    std::fprintf(stderr, "%s:", scenario.name.c_str());
    for (auto& contender : contenders) {
        std::fprintf(stderr, " %s", contender.name.c_str());
        contender.warm();
    }
    std::fprintf(stderr, "\n");
    // One untimed round settles caches and allocators for everyone. It also times the
    // blocks: a contender far slower than the fastest runs shorter blocks, so that one
    // round's blocks stay close together in time (ratios are per request).
    std::vector<double> blockSeconds;
    for (auto& contender : contenders) {
        const auto start = std::chrono::steady_clock::now();
        contender.block(1.0);
        blockSeconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double fastest = *std::min_element(blockSeconds.begin(), blockSeconds.end());
    std::vector<double> shares;
    for (double seconds : blockSeconds) {
        const double share = seconds > 0 ? fastest / seconds : 1.0;
        shares.push_back(share < 0.6 ? std::max(share, 0.25) : 1.0);
    }
    std::size_t measured = 0;
    perf.send("enable");
    const std::size_t rounds =
        scenario.maxRounds > 0 ? std::min(scenario.maxRounds, options.rounds) : options.rounds;
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t index = (k + round) % contenders.size();
            Contender& contender = contenders[index];
            const long switches = contextSwitches();
            const double cpu = bench::processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            const std::size_t requests = contender.block(shares[index]);
            const auto end = std::chrono::steady_clock::now();
            const double cpuUsed = bench::processCpuSeconds() - cpu;
            const long switched = contextSwitches() - switches;
            measured += requests;
            std::fprintf(out,
                         "{\"scenario\": \"%s\", \"round\": %zu, \"contender\": \"%s\", "
                         "\"requests\": %zu, \"wall\": %.9f, \"cpu\": %.9f, \"csw\": %ld}\n",
                         scenario.name.c_str(), round, contender.name.c_str(), requests,
                         std::chrono::duration<double>(end - start).count(), cpuUsed, switched);
        }
    }
    perf.send("disable");
    std::fprintf(out, "{\"scenario\": \"%s\", \"measured_requests\": %zu}\n", scenario.name.c_str(),
                 measured);
    std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::fputs("curl_global_init failed\n", stderr);
        return 1;
    }
    int status = 0;
    try {
        const Options options = parse(argc, argv);
        const std::regex wanted(options.scenario);
        std::FILE* out = std::fopen(options.out.c_str(), "a");
        if (out == nullptr) {
            throw std::runtime_error("cannot open " + options.out);
        }
        PerfControl perf(options.perfControl, options.perfAck);
        for (const Scenario& scenario : scenarios()) {
            if (std::regex_search(scenario.name, wanted)) {
                runScenario(scenario, options, out, perf);
            }
        }
        std::fclose(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    bench::releaseAll();
    return status;
}
