#pragma once

#include <benchmark/benchmark.h>

#include <foundation/httpclient_core/HttpClient.hpp>

#include <ctime>
#include <functional>
#include <string>

namespace httpclient::bench {

/// Marks the run failed when a contender's answer is not 200 OK; true when it was.
inline bool expectOk(benchmark::State& state, long status) {
    if (status != 200) {
        state.SkipWithError(("unexpected status " + std::to_string(status)).c_str());
        return false;
    }
    return true;
}

/// CPU time of the whole process so far (every thread: the client's I/O and callback threads
/// too), in seconds.
inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

/// Runs `release` before main returns (in registration order): contenders shared across a
/// scenario's runs are released while the libraries they use still exist, not among the
/// static destructors.
void releaseBeforeExit(std::function<void()> release);
/// Runs and forgets what releaseBeforeExit collected.
void releaseAll();

/// One synchronous GET through this client; returns the status code.
long clientGet(const foundation::httpclient_core::HttpClient& client, const std::string& url);

}  // namespace httpclient::bench
