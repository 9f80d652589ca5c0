#include "BenchEnvironment.hpp"

#include <cstdlib>
#include <stdexcept>

namespace httpclient::bench {

namespace {

unsigned short portOf(const std::string& url) {
    const auto colon = url.rfind(':');
    return colon == std::string::npos || url.empty()
               ? 0
               : static_cast<unsigned short>(std::stoul(url.substr(colon + 1)));
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

BenchEnvironment load() {
    BenchEnvironment environment;
    environment.http = variable("HTTPCLIENT_BENCH_HTTP");
    environment.https = variable("HTTPCLIENT_BENCH_HTTPS");
    environment.h2 = variable("HTTPCLIENT_BENCH_H2");
    environment.caFile = variable("HTTPCLIENT_BENCH_CA");
    environment.caBundle = variable("HTTPCLIENT_BENCH_CA_BUNDLE");
    environment.tmpDir = variable("HTTPCLIENT_BENCH_TMP");
    environment.smoke = std::getenv("HTTPCLIENT_BENCH_SMOKE") != nullptr;
    if (environment.http.empty()) {
        throw std::runtime_error(
            "HTTPCLIENT_BENCH_HTTP is not set: start the benchmarks with bench/run");
    }
    environment.httpPort = portOf(environment.http);
    environment.httpsPort = environment.https.empty() ? 0 : portOf(environment.https);
    environment.h2Port = environment.h2.empty() ? 0 : portOf(environment.h2);
    if (environment.tmpDir.empty()) {
        environment.tmpDir = "/tmp";
    }
    return environment;
}

}  // namespace

const BenchEnvironment& BenchEnvironment::get() {
    // Initialised once even under concurrent first calls; if load() throws, the next call tries
    // again.
    static const BenchEnvironment environment = load();
    return environment;
}

}  // namespace httpclient::bench
