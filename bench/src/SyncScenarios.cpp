// Scenario 5: a large download to memory and to a file. (The small synchronous GETs, plain
// and HTTPS, sequential and on 8 threads, are measured interleaved: InterleavedMain.cpp.)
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
        const double cpu = processCpuSeconds();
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
        if (state.iterations() > 0) {
            state.counters["cpu_us_per_item"] =
                (processCpuSeconds() - cpu) * 1e6 / double(state.iterations());
        }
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
        // The baseline gets what the client gets: fresh memory for every body (a string
        // reserved to the full size inside the clock), or an std::ofstream like the caller's
        // stream the client writes to.
        reg("raw_reuse", [url, sink](benchmark::State& state) {
            RawReusedClient raw;
            const std::string file = downloadFile("raw");
            const std::size_t size =
                BenchEnvironment::get().smoke ? std::size_t{1024 * 1024} : largeFileSize;
            download(state, [&] {
                if (sink == Sink::Memory) {
                    std::string body;
                    body.reserve(size);
                    const long status = raw.get(url, BodySink::toString(body));
                    benchmark::DoNotOptimize(body.data());
                    return status;
                }
                std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
                return raw.get(url, BodySink::toOstream(out));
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
    registerDownloads();
}

}  // namespace httpclient::bench
