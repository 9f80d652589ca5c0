#include "BenchEnvironment.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <exception>

namespace httpclient::bench {
void registerSyncScenarios();
void registerAsyncScenarios();
void registerCookieScenarios();
void releaseAll();
}  // namespace httpclient::bench

int main(int argc, char** argv) {
    // The raw contenders may run before any client has initialised libcurl.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::fputs("curl_global_init failed\n", stderr);
        return 1;
    }
    try {
        httpclient::bench::BenchEnvironment::get();
        httpclient::bench::registerSyncScenarios();
        httpclient::bench::registerAsyncScenarios();
        httpclient::bench::registerCookieScenarios();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    httpclient::bench::releaseAll();
    benchmark::Shutdown();
    return 0;
}
