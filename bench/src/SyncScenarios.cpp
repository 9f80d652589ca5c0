// Scenarios 1, 2, 5 and 6: synchronous GETs, sequential and on 8 threads, a large download to
// memory and to a file, and small HTTPS GETs.
#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "Peers.hpp"
#include "ProcessMemory.hpp"
#include "RawCurl.hpp"
#include "Scenarios.hpp"

#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace httpclient::bench {

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;

namespace {
std::vector<std::function<void()>>& releases() {
    static std::vector<std::function<void()>> list;
    return list;
}
}  // namespace

void releaseBeforeExit(std::function<void()> release) {
    releases().push_back(std::move(release));
}

void releaseAll() {
    for (auto& release : releases()) {
        release();
    }
    releases().clear();
}

long clientGet(const foundation::httpclient_core::HttpClient& client, const std::string& url) {
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, url));
    return response.getStatusCode();
}

namespace {

using Get = std::function<long(std::string& body)>;
/// Makes one contender's GET of a fixed URL (scheme and CA chosen by the scenario).
using GetFactory = std::function<Get()>;

struct Target {
    std::string url;
    std::string path;
    unsigned short port;
    std::string caFile;  // empty for plain HTTP
};

Target smallTarget(bool https) {
    const auto& env = BenchEnvironment::get();
    const std::string path = "/files/100b.bin";
    return https ? Target{env.httpsUrl(path), path, env.httpsPort, env.caFile}
                 : Target{env.httpUrl(path), path, env.httpPort, {}};
}

// Each contender as one factory, so the sequential and the threaded scenarios build the same.
std::vector<std::pair<std::string, GetFactory>> contenders(const Target& target,
                                                           std::shared_ptr<RawShare> share) {
    std::vector<std::pair<std::string, GetFactory>> list;
    auto client = std::make_shared<std::shared_ptr<foundation::httpclient_core::HttpClient>>();
    releaseBeforeExit([client] { client->reset(); });
    list.emplace_back("client", [target, client] {
        if (!*client) {
            // One client per scenario run, shared by all its threads, as a host would share it.
            const auto configuration = ClientContender::benchConfiguration();
            *client =
                ClientContender::frameworkClient(target.caFile.empty() ? nullptr : &configuration);
        }
        auto shared = *client;
        return Get([shared, url = target.url](std::string&) { return clientGet(*shared, url); });
    });
    list.emplace_back("raw_reuse", [target] {
        auto raw = std::make_shared<RawReusedClient>(target.caFile);
        return Get([raw, url = target.url](std::string& body) {
            body.clear();
            return raw->get(url, BodySink::toString(body));
        });
    });
    list.emplace_back("raw_reset", [target, share] {
        auto raw = std::make_shared<RawResetClient>(*share, target.caFile);
        return Get([raw, share, url = target.url](std::string& body) {
            body.clear();
            return raw->get(url, BodySink::toString(body));
        });
    });
    list.emplace_back("httplib", [target] {
        auto peer =
            std::make_shared<HttplibPeer>(BenchEnvironment::get().host, target.port, target.caFile);
        return Get([peer, path = target.path](std::string& body) { return peer->get(path, body); });
    });
    list.emplace_back("beast", [target] {
        auto peer =
            std::make_shared<BeastPeer>(BenchEnvironment::get().host, target.port, target.caFile);
        return Get([peer, path = target.path](std::string& body) { return peer->get(path, body); });
    });
#ifdef HTTPCLIENT_BENCH_HAS_CPPREST
    auto cpprest = std::make_shared<std::shared_ptr<CpprestPeer>>();
    releaseBeforeExit([cpprest] { cpprest->reset(); });
    list.emplace_back("cpprest", [target, cpprest] {
        if (!*cpprest) {
            const std::string base = target.url.substr(0, target.url.size() - target.path.size());
            *cpprest = std::make_shared<CpprestPeer>(base, target.caFile);
        }
        auto peer = *cpprest;
        return Get([peer, path = target.path](std::string& body) { return peer->get(path, body); });
    });
#endif
    return list;
}

void sequential(benchmark::State& state, const GetFactory& factory) {
    std::string body;
    try {
        Get get = factory();
        if (!expectOk(state, get(body))) {  // the connection is opened before the clock runs
            return;
        }
        for (auto _ : state) {
            if (get(body) != 200) {
                state.SkipWithError("unexpected status");
                break;
            }
            benchmark::DoNotOptimize(body.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    state.SetItemsProcessed(state.iterations());
}

// Every iteration: `threads` threads each run `perThread` GETs, each thread with the GET its
// factory made before the clock ran.
void threaded(benchmark::State& state, const GetFactory& factory, int threads,
              std::size_t perThread) {
    try {
        std::vector<Get> gets;
        std::string warm;
        for (int i = 0; i < threads; ++i) {
            gets.push_back(factory());
            if (!expectOk(state, gets.back()(warm))) {
                return;
            }
        }
        std::atomic<bool> failed{false};
        for (auto _ : state) {
            std::vector<std::thread> workers;
            for (auto& get : gets) {
                workers.emplace_back([&get, &failed, perThread] {
                    std::string body;
                    try {
                        for (std::size_t i = 0; i < perThread; ++i) {
                            if (get(body) != 200) {
                                failed = true;
                            }
                        }
                    } catch (...) {
                        failed = true;
                    }
                });
            }
            for (auto& worker : workers) {
                worker.join();
            }
            if (failed) {
                state.SkipWithError("a request failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * threads * static_cast<int64_t>(perThread));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

enum class Sink { Memory, File };

std::string downloadPath() {
    return BenchEnvironment::get().smoke ? "/files/1m.bin" : "/files/100m.bin";
}

std::string downloadFile(const std::string& contender) {
    return BenchEnvironment::get().tmpDir + "/download-" + contender + ".bin";
}

// One download per iteration; the counter peak_rss_mib is how far the resident set rose above
// where it stood before the download, at its highest.
template <class Download>
void download(benchmark::State& state, Download&& once) {
    try {
        if (!expectOk(state, once())) {
            return;
        }
        double peakGrowth = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const std::size_t before = residentBytes();
            resetPeakResident();
            state.ResumeTiming();
            if (once() != 200) {
                state.SkipWithError("unexpected status");
                break;
            }
            state.PauseTiming();
            const std::size_t peak = peakResidentBytes();
            peakGrowth = std::max(peakGrowth, peak > before ? double(peak - before) : 0.0);
            state.ResumeTiming();
        }
        state.counters["peak_rss_mib"] = peakGrowth / (1024.0 * 1024.0);
        state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(
            state.iterations() *
            static_cast<int64_t>(BenchEnvironment::get().smoke ? 1024 * 1024 : largeFileSize));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openOutput(const std::string& path) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    return file;
}

void registerDownloads() {
    const auto& env = BenchEnvironment::get();
    const std::string path = downloadPath();
    const std::string url = env.httpUrl(path);
    for (Sink sink : {Sink::Memory, Sink::File}) {
        const std::string scenario =
            sink == Sink::Memory ? "s5_download_memory/" : "s5_download_file/";
        auto reg = [&](const std::string& contender, std::function<void(benchmark::State&)> fn) {
            benchmark::RegisterBenchmark((scenario + contender).c_str(), fn)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        };
        reg("client", [url, sink](benchmark::State& state) {
            auto client = ClientContender::frameworkClient();
            const std::string file = downloadFile("client");
            download(state, [&] {
                HttpRequest request(HttpMethod::GET, url);
                if (sink == Sink::Memory) {
                    return long{client->makeRequest(std::move(request)).getStatusCode()};
                }
                auto stream = std::make_unique<std::fstream>(
                    file, std::ios::out | std::ios::binary | std::ios::trunc);
                return long{client->makeRequest(std::move(request), HttpResponse(std::move(stream)))
                                .getStatusCode()};
            });
        });
        reg("raw_reuse", [url, sink](benchmark::State& state) {
            RawReusedClient raw;
            std::string body;
            if (sink == Sink::Memory) {
                body.reserve(largeFileSize);
            }
            const std::string file = downloadFile("raw");
            download(state, [&] {
                if (sink == Sink::Memory) {
                    body.clear();
                    return raw.get(url, BodySink::toString(body));
                }
                File out = openOutput(file);
                return raw.get(url, BodySink::toFile(out.get()));
            });
        });
        reg("httplib", [path, sink](benchmark::State& state) {
            HttplibPeer peer(BenchEnvironment::get().host, BenchEnvironment::get().httpPort);
            std::string body;
            const std::string file = downloadFile("httplib");
            download(state, [&] {
                if (sink == Sink::Memory) {
                    return peer.get(path, body);
                }
                File out = openOutput(file);
                return peer.download(path, out.get());
            });
        });
        reg("beast", [path, sink](benchmark::State& state) {
            BeastPeer peer(BenchEnvironment::get().host, BenchEnvironment::get().httpPort);
            std::string body;
            const std::string file = downloadFile("beast");
            download(state, [&] {
                if (sink == Sink::Memory) {
                    return peer.get(path, body);
                }
                File out = openOutput(file);
                return peer.download(path, out.get());
            });
        });
    }
}

}  // namespace

void registerSyncScenarios() {
    const auto& env = BenchEnvironment::get();
    auto share = std::make_shared<RawShare>();
    for (const auto& [name, factory] : contenders(smallTarget(false), share)) {
        benchmark::RegisterBenchmark(
            ("s1_small_get/" + name).c_str(),
            [factory = factory](benchmark::State& state) { sequential(state, factory); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    const std::size_t perThread = env.count(200, 2);
    for (const auto& [name, factory] : contenders(smallTarget(false), share)) {
        benchmark::RegisterBenchmark(("s2_small_get_8_threads/" + name).c_str(),
                                     [factory = factory, perThread](benchmark::State& state) {
                                         threaded(state, factory, 8, perThread);
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    registerDownloads();
    if (!env.https.empty()) {
        for (const auto& [name, factory] : contenders(smallTarget(true), share)) {
            benchmark::RegisterBenchmark(
                ("s6_small_https_get/" + name).c_str(),
                [factory = factory](benchmark::State& state) { sequential(state, factory); })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace httpclient::bench
