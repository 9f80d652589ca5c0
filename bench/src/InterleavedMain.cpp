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
// s3_async_<W> for W = 1, 8, 64, 256 in flight on one I/O thread against a raw multi loop
// (handlers on the callback thread and, opted in, on the I/O thread; the framework-made
// client where its 4 x 8 handles hold the window), s10_http2_fanout (a new client's first 100
// requests at once to an HTTP/2 origin), s11_upload_100m (a PUT of 100 MiB from memory),
// s12_tls_new_connection (HTTPS GETs on a new connection each, a real CA bundle),
// s13_busy_neighbour (one origin served one request at a time beside a busy one),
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
    // Untimed, before each block: what the caller holds before it asks (the upload's buffer).
    std::function<void()> prepare;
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
    return Contender{source.name, warm, block, {}};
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
    // framework: the client as a host gets it (4 x 8); ioThread: handlers on the I/O thread.
    auto clientContender = [&](std::uint64_t threads, std::size_t perThread, bool ioThread = false,
                               bool framework = false) {
        const std::string contender = framework
                                          ? std::string("client_framework")
                                          : "client_" + std::to_string(threads) + "x" +
                                                std::to_string(perThread) + (ioThread ? "_io" : "");
        ClientConfiguration configuration;
        configuration.setMaxThreads(threads).setMaxRequestsPerThread(perThread);
        if (ioThread) {
            configuration.setHandlerThread(foundation::httpclient_core::HandlerThread::IOThread);
        }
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
            [client, configuration, run, window, total, framework] {
                *client = framework ? bench::ClientContender::frameworkClient()
                                    : bench::ClientContender::directClient(configuration);
                run(window);  // the window's connections, opened at once
                run(total);
            },
            [run, total, window](double share) { return run(scaled(total, share, window)); },
            {}});
    };
    clientContender(1, window);
    clientContender(1, window, true);
    if (window <= 32) {
        // Within the framework-made client's 4 x 8 handles.
        clientContender(4, 8, false, true);
    }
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
        [runRaw, total, window](double share) { return runRaw(scaled(total, share, window)); },
        {}});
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
                                 },
                                 {}});
#endif
    }
    return list;
}

// A new client's (or loop's) first `count` requests, all started at once, to one new HTTPS
// origin that speaks HTTP/2; each block makes its contender anew, so that it opens its
// connections inside the block. bench/run counts the connections in nginx's log.
std::vector<Contender> fanOutScenario(const std::string& name, std::size_t count) {
    const auto& env = bench::BenchEnvironment::get();
    std::vector<Contender> list;
    const auto url = [&](const std::string& contender) {
        return env.h2 + "/t/100b.bin?c=" + name + "." + contender;
    };
    const auto runClient = [count](const foundation::httpclient_core::HttpClient& client,
                                   const std::string& target) {
        bench::Batch batch(count, count);
        for (std::size_t i = 0; i < batch.initial(); ++i) {
            bench::startClientChain(client, target, batch);
        }
        if (!batch.wait()) {
            throw std::runtime_error("a request failed or the batch timed out");
        }
        return count;
    };
    const ClientConfiguration trusting = bench::ClientContender::benchConfiguration();
    auto framework = [runClient, trusting, target = url("client_framework")](double) {
        auto client = bench::ClientContender::frameworkClient(&trusting);
        return runClient(*client, target);
    };
    list.push_back(Contender{"client_framework", [framework] { framework(1.0); }, framework, {}});
    ClientConfiguration large = trusting;
    large.setMaxThreads(4).setMaxRequestsPerThread(32);
    auto direct = [runClient, large, target = url("client_4x32")](double) {
        auto client = bench::ClientContender::directClient(large);
        return runClient(*client, target);
    };
    list.push_back(Contender{"client_4x32", [direct] { direct(1.0); }, direct, {}});
    auto raw = [count, target = url("raw_multi"), ca = env.caFile](double) {
        bench::RawMultiLoop loop(static_cast<long>(count), ca, true);
        bench::Batch batch(count, count);
        for (std::size_t i = 0; i < batch.initial(); ++i) {
            bench::startRawChain(loop, target, batch);
        }
        if (!batch.wait()) {
            throw std::runtime_error("a request failed or the batch timed out");
        }
        return count;
    };
    list.push_back(Contender{"raw_multi", [raw] { raw(1.0); }, raw, {}});
#ifdef HTTPCLIENT_BENCH_HAS_CPPREST
    auto peer = [count, name, base = env.h2, ca = env.caFile](double) {
        bench::CpprestPeer cpprest(base, ca);
        cpprest.getWindowed("/t/100b.bin?c=" + name + ".cpprest", count, count);
        return count;
    };
    list.push_back(Contender{"cpprest", [peer] { peer(1.0); }, peer, {}});
#endif
    return list;
}

// `window` requests to one URL kept in flight on a client until stop(), each completion
// starting the next: an origin that keeps the client busy.
class BusyOrigin {
public:
    BusyOrigin(const foundation::httpclient_core::HttpClient& client, std::string url,
               std::size_t window)
        : client_(client), url_(std::move(url)), inFlight_(window) {
        for (std::size_t i = 0; i < window; ++i) {
            launch();
        }
    }
    ~BusyOrigin() { stop(); }
    BusyOrigin(const BusyOrigin&) = delete;
    BusyOrigin& operator=(const BusyOrigin&) = delete;

    void stop() {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        drained_.wait_for(lock, std::chrono::minutes(1), [this] { return inFlight_ == 0; });
    }

private:
    void launch() {
        client_.makeAsyncRequest(
            foundation::httpclient_core::HttpRequest(foundation::httpclient_core::HttpMethod::GET,
                                                     url_),
            [this](foundation::httpclient_core::HttpRequest,
                   foundation::httpclient_core::HttpResponse, std::exception_ptr) { finished(); });
    }
    // A request that goes on keeps its place in the count; nothing here is touched once the
    // last one has counted itself out.
    void finished() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                if (--inFlight_ == 0) {
                    drained_.notify_all();
                }
                return;
            }
        }
        launch();
    }

    const foundation::httpclient_core::HttpClient& client_;
    std::string url_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::size_t inFlight_;
    bool stopping_ = false;
};

// The other side of placing requests by origin: one origin kept busy (64 in flight) beside
// another served one request at a time, on one client with four I/O threads. The quiet
// origin's throughput beside the busy one is compared with the same client serving it alone
// and with a raw multi loop serving it alone; the busy origin runs throughout the block.
std::vector<Contender> neighbourScenario(const std::string& name, std::size_t perBlock) {
    const auto& env = bench::BenchEnvironment::get();
    std::vector<Contender> list;
    // Two origins of one server: 127.0.0.1 and localhost.
    const std::string quietUrl =
        "http://localhost:" + std::to_string(env.httpPort) + "/t/100b.bin?c=" + name + ".";
    ClientConfiguration four;
    four.setMaxThreads(4).setMaxRequestsPerThread(32);
    const auto chain = [perBlock](const foundation::httpclient_core::HttpClient& client,
                                  const std::string& url, double share) {
        const std::size_t count = scaled(perBlock, share, 1);
        bench::Batch batch(count, 1);
        bench::startClientChain(client, url, batch);
        if (!batch.wait()) {
            throw std::runtime_error("a request failed or the batch timed out");
        }
        return count;
    };
    // alone; beside the busy origin on the same client; beside it on a client of its own
    // (the same load on the machine, on threads that cannot be shared): what the placement
    // costs is the difference between the last two.
    const char* const kinds[] = {"client_alone", "client_beside_busy",
                                 "client_beside_other_client"};
    for (int kind = 0; kind < 3; ++kind) {
        const std::string contender = kinds[kind];
        auto client = std::make_shared<std::shared_ptr<foundation::httpclient_core::HttpClient>>();
        auto other = std::make_shared<std::shared_ptr<foundation::httpclient_core::HttpClient>>();
        bench::releaseBeforeExit([client, other] {
            client->reset();
            other->reset();
        });
        auto block = [client, other, chain, kind, url = quietUrl + contender,
                      busyUrl = bench::smallTarget(false, name + ".busy").url](double share) {
            std::unique_ptr<BusyOrigin> neighbour;
            if (kind > 0) {
                neighbour =
                    std::make_unique<BusyOrigin>(kind == 1 ? **client : **other, busyUrl, 64);
            }
            return chain(**client, url, share);
        };
        list.push_back(Contender{contender,
                                 [client, other, four, block, kind] {
                                     *client = bench::ClientContender::directClient(four);
                                     if (kind == 2) {
                                         *other = bench::ClientContender::directClient(four);
                                     }
                                     block(1.0);
                                 },
                                 block,
                                 {}});
    }
    auto loop = std::make_shared<std::unique_ptr<bench::RawMultiLoop>>();
    auto raw = [loop, perBlock, url = quietUrl + "raw_multi"](double share) {
        const std::size_t count = scaled(perBlock, share, 1);
        bench::Batch batch(count, 1);
        bench::startRawChain(**loop, url, batch);
        if (!batch.wait()) {
            throw std::runtime_error("a request failed or the batch timed out");
        }
        return count;
    };
    list.push_back(Contender{"raw_multi",
                             [loop, raw] {
                                 *loop = std::make_unique<bench::RawMultiLoop>(1);
                                 raw(1.0);
                             },
                             raw,
                             {}});
    return list;
}

// One synchronous PUT of a body held in memory per block. The client gets the bytes as a
// string moved into the request (a fresh copy of the buffer is made before each block, outside
// the clock, as a caller's own buffer would be there); raw libcurl and the peers send the same
// buffer from where it is.
std::vector<Contender> uploadScenario(const std::string& name) {
    const auto& env = bench::BenchEnvironment::get();
    const std::size_t size = env.smoke ? std::size_t{1024 * 1024} : bench::largeFileSize;
    auto source = std::make_shared<std::string>(size, 'u');
    std::vector<Contender> list;
    auto body = std::make_shared<std::string>();
    auto client = std::make_shared<std::shared_ptr<foundation::httpclient_core::HttpClient>>();
    bench::releaseBeforeExit([client] { client->reset(); });
    const std::string clientUrl = env.httpUrl("/upload?c=" + name + ".client");
    auto put = [client, body, clientUrl](double) {
        foundation::httpclient_core::HttpRequest request(
            foundation::httpclient_core::HttpMethod::PUT, clientUrl);
        request.setRequestBody(std::move(*body));
        const long status = (*client)->makeRequest(std::move(request)).getStatusCode();
        if (status != 204) {
            throw std::runtime_error("upload: status " + std::to_string(status));
        }
        return std::size_t{1};
    };
    list.push_back(Contender{"client",
                             [client, body, source, put] {
                                 *client = bench::ClientContender::frameworkClient();
                                 *body = *source;
                                 put(1.0);
                             },
                             put, [body, source] { *body = *source; }});
    const auto expect204 = [](long status) {
        if (status != 204) {
            throw std::runtime_error("upload: status " + std::to_string(status));
        }
        return std::size_t{1};
    };
    auto raw = std::make_shared<std::unique_ptr<bench::RawReusedClient>>();
    auto rawPut = [raw, source, expect204,
                   url = env.httpUrl("/upload?c=" + name + ".raw_reuse")](double) {
        return expect204((*raw)->put(url, source->data(), source->size()));
    };
    list.push_back(Contender{"raw_reuse",
                             [raw, rawPut] {
                                 *raw = std::make_unique<bench::RawReusedClient>();
                                 rawPut(1.0);
                             },
                             rawPut,
                             {}});
    auto httplib = std::make_shared<std::unique_ptr<bench::HttplibPeer>>();
    auto httplibPut = [httplib, source, expect204,
                       path = "/upload?c=" + name + ".httplib"](double) {
        return expect204((*httplib)->put(path, source->data(), source->size()));
    };
    list.push_back(Contender{"httplib",
                             [httplib, httplibPut] {
                                 const auto& e = bench::BenchEnvironment::get();
                                 *httplib =
                                     std::make_unique<bench::HttplibPeer>(e.host, e.httpPort);
                                 httplibPut(1.0);
                             },
                             httplibPut,
                             {}});
    auto beast = std::make_shared<std::unique_ptr<bench::BeastPeer>>();
    auto beastPut = [beast, source, expect204, path = "/upload?c=" + name + ".beast"](double) {
        return expect204((*beast)->put(path, source->data(), source->size()));
    };
    list.push_back(Contender{"beast",
                             [beast, beastPut] {
                                 const auto& e = bench::BenchEnvironment::get();
                                 *beast = std::make_unique<bench::BeastPeer>(e.host, e.httpPort);
                                 beastPut(1.0);
                             },
                             beastPut,
                             {}});
    return list;
}

// Synchronous GETs over HTTPS, each on a new TLS connection, trusting a real CA bundle (the
// system's 140-odd CAs and the benchmark's): the client through its system trust store (the
// bundle, as SSL_CERT_FILE), raw libcurl with CURLOPT_CAINFO (parsed for every connection), the
// peers with the bundle loaded for each connection they make.
std::vector<Contender> newTlsScenario(const std::string& name, std::size_t perBlock) {
    const auto& env = bench::BenchEnvironment::get();
    std::vector<Contender> list;
    const auto tagged = [&](const std::string& contender) {
        return "/t/100b.bin?c=" + name + "." + contender;
    };
    auto client = std::make_shared<std::shared_ptr<foundation::httpclient_core::HttpClient>>();
    bench::releaseBeforeExit([client] { client->reset(); });
    auto clientBlock = [client, perBlock, url = env.httpsUrl(tagged("client"))](double share) {
        const std::size_t count = scaled(perBlock, share, 1);
        for (std::size_t i = 0; i < count; ++i) {
            // The server closes the connection after its answer, so each request opens one.
            foundation::httpclient_core::HttpRequest request(
                foundation::httpclient_core::HttpMethod::GET, url, {{"Connection", "close"}});
            expect200((*client)->makeRequest(std::move(request)).getStatusCode());
        }
        return count;
    };
    list.push_back(Contender{"client",
                             [client, clientBlock] {
                                 *client = bench::ClientContender::frameworkClient();
                                 clientBlock(1.0);
                             },
                             clientBlock,
                             {}});
    auto raw = std::make_shared<std::unique_ptr<bench::RawReusedClient>>();
    auto rawBlock = [raw, perBlock, url = env.httpsUrl(tagged("raw_reuse")),
                     bundle = env.caBundle](double share) {
        const std::size_t count = scaled(perBlock, share, 1);
        for (std::size_t i = 0; i < count; ++i) {
            expect200((*raw)->getOnNewConnection(url, bundle));
        }
        return count;
    };
    list.push_back(Contender{"raw_reuse",
                             [raw, rawBlock] {
                                 *raw = std::make_unique<bench::RawReusedClient>();
                                 rawBlock(1.0);
                             },
                             rawBlock,
                             {}});
    auto httplib = [perBlock, path = tagged("httplib")](double share) {
        const auto& e = bench::BenchEnvironment::get();
        const std::size_t count = scaled(perBlock, share, 1);
        std::string body;
        for (std::size_t i = 0; i < count; ++i) {
            bench::HttplibPeer peer(e.host, e.httpsPort, e.caBundle);
            expect200(peer.get(path, body));
        }
        return count;
    };
    list.push_back(Contender{"httplib", [httplib] { httplib(1.0); }, httplib, {}});
    auto beast = [perBlock, path = tagged("beast")](double share) {
        const auto& e = bench::BenchEnvironment::get();
        const std::size_t count = scaled(perBlock, share, 1);
        std::string body;
        for (std::size_t i = 0; i < count; ++i) {
            bench::BeastPeer peer(e.host, e.httpsPort, e.caBundle);
            expect200(peer.get(path, body));
        }
        return count;
    };
    list.push_back(Contender{"beast", [beast] { beast(1.0); }, beast, {}});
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
                                 },
                                 {}});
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
    if (!env.h2.empty()) {
        list.push_back({"s10_http2_fanout",
                        [&env] { return fanOutScenario("s10_http2_fanout", env.count(100, 20)); }});
    }
    list.push_back({"s11_upload_100m", [] { return uploadScenario("s11_upload_100m"); }, 15});
    list.push_back({"s13_busy_neighbour",
                    [&env] { return neighbourScenario("s13_busy_neighbour", env.count(400, 3)); }});
    if (!env.https.empty() && !env.caBundle.empty()) {
        // A block is ten new connections (about 20 ms each for raw libcurl): fewer rounds.
        list.push_back(
            {"s12_tls_new_connection",
             [&env] { return newTlsScenario("s12_tls_new_connection", env.count(10, 2)); }, 30});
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
        if (contender.prepare) {
            contender.prepare();
        }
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
            if (contender.prepare) {
                contender.prepare();
            }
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
