// Scenario 5: a large download to memory and to a file, for the peak resident memory (the
// throughput ratios are also measured interleaved: InterleavedMain.cpp, as are the small
// synchronous GETs).
#include "Downloads.hpp"
#include "ProcessMemory.hpp"
#include "Scenarios.hpp"

#include <algorithm>
#include <exception>
#include <string>

namespace httpclient::bench {

namespace {

// One download per iteration; the counter peak_rss_mib is how far the resident set rose above
// where it stood before the download, at its highest.
void download(benchmark::State& state, const Download& once) {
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
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(downloadSize()));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void registerDownloads() {
    for (Sink sink : {Sink::Memory, Sink::File}) {
        const std::string scenario =
            sink == Sink::Memory ? "s5_download_memory/" : "s5_download_file/";
        for (auto& [name, make] : downloadContenders(sink)) {
            benchmark::RegisterBenchmark((scenario + name).c_str(),
                                         [make = make](benchmark::State& state) {
                                             Download once;
                                             try {
                                                 once = make();
                                             } catch (const std::exception& e) {
                                                 state.SkipWithError(e.what());
                                                 return;
                                             }
                                             download(state, once);
                                         })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

void registerSyncScenarios() {
    registerDownloads();
}

}  // namespace httpclient::bench
