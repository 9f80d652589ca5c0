#pragma once

#include <benchmark/benchmark.h>

#include <foundation/httpclient_core/HttpClient.hpp>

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

/// One synchronous GET through this client; returns the status code.
long clientGet(const foundation::httpclient_core::HttpClient& client, const std::string& url);

}  // namespace httpclient::bench
