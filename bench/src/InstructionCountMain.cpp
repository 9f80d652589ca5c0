// Scenario 7: instructions per synchronous request, counted by callgrind around the requests
// only (bench/run starts it with --collect-atstart=no). The asynchronous contenders run
// <count> GETs kept W in flight on one I/O thread. callgrind's toggle reaches only the thread
// that calls it, so count those with collection on from the start, twice with different counts,
// and divide the difference of the totals by the difference of the counts.
// client_observed is the framework's client with a request observer that does nothing (its
// events are still made and handed to the observer thread, outside the count), client_retrying
// with a retry policy that never has to repeat: beside client, what each costs, and that a
// client with neither pays nothing for them.
//
//   httpclient_bench_instructions client|client_observed|client_retrying|raw_reset|raw_reuse|
//                                 client_async_W|raw_multi_W <count>
#include "AsyncChains.hpp"
#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "RawCurl.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpclient_core/RequestObserver.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>

#include <curl/curl.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s client|client_observed|client_retrying|raw_reset|raw_reuse "
                     "<count>\n",
                     argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string contender = argv[1];
    const unsigned long count = std::stoul(argv[2]);
    try {
        const auto& env = httpclient::bench::BenchEnvironment::get();
        const std::string url = env.smallUrl();
        std::function<long()> get;
        std::shared_ptr<foundation::httpclient_core::HttpClient> client;
        httpclient::bench::RawShare share;
        std::unique_ptr<httpclient::bench::RawResetClient> reset;
        std::unique_ptr<httpclient::bench::RawReusedClient> reused;
        std::string body;
        const auto windowOf = [&contender](const std::string& prefix) -> std::size_t {
            return contender.rfind(prefix, 0) == 0 ? std::stoul(contender.substr(prefix.size()))
                                                   : 0;
        };
        const std::size_t clientWindow = windowOf("client_async_");
        const std::size_t rawWindow = windowOf("raw_multi_");
        std::unique_ptr<httpclient::bench::RawMultiLoop> loop;
        if (clientWindow > 0 || rawWindow > 0) {
            const std::size_t window = std::max(clientWindow, rawWindow);
            if (clientWindow > 0) {
                foundation::httpclient_core::ClientConfiguration configuration;
                configuration.setMaxThreads(1).setMaxRequestsPerThread(window);
                client = httpclient::bench::ClientContender::directClient(configuration);
            } else {
                loop = std::make_unique<httpclient::bench::RawMultiLoop>(static_cast<long>(window));
            }
            const auto run = [&](std::size_t total) {
                httpclient::bench::Batch batch(total, window);
                for (std::size_t i = 0; i < batch.initial(); ++i) {
                    if (client) {
                        httpclient::bench::startClientChain(*client, url, batch);
                    } else {
                        httpclient::bench::startRawChain(*loop, url, batch);
                    }
                }
                return batch.wait();
            };
            // The window's connections, then a round that settles the allocators.
            if (!run(window) || !run(4 * window)) {
                std::fprintf(stderr, "a request failed\n");
                return 1;
            }
            CALLGRIND_TOGGLE_COLLECT;
            const bool ok = run(count);
            CALLGRIND_TOGGLE_COLLECT;
            if (!ok) {
                std::fprintf(stderr, "a request failed\n");
                return 1;
            }
            std::printf("%s %lu requests\n", contender.c_str(), count);
            return 0;
        }
        if (contender == "client" || contender == "client_observed" ||
            contender == "client_retrying") {
            foundation::httpclient_core::ClientConfiguration configuration;
            if (contender == "client_observed") {
                configuration.setRequestObserver(
                    foundation::httpclient_core::RequestObserver::fromFunction(
                        [](const foundation::httpclient_core::RequestEvent&) {}));
            } else if (contender == "client_retrying") {
                configuration.setRetryPolicy(
                    foundation::httpclient_core::RetryPolicy().setMaxAttempts(3));
            }
            client = httpclient::bench::ClientContender::frameworkClient(
                contender == "client" ? nullptr : &configuration);
            get = [&] {
                return long{client->makeRequest(HttpRequest(HttpMethod::GET, url)).getStatusCode()};
            };
        } else if (contender == "raw_reset") {
            reset = std::make_unique<httpclient::bench::RawResetClient>(share);
            get = [&] {
                body.clear();
                return reset->get(url, httpclient::bench::BodySink::toString(body));
            };
        } else {
            reused = std::make_unique<httpclient::bench::RawReusedClient>();
            get = [&] {
                body.clear();
                return reused->get(url, httpclient::bench::BodySink::toString(body));
            };
        }
        // Connection, DNS cache and first-use allocations are made before counting.
        for (int i = 0; i < 10; ++i) {
            if (get() != 200) {
                std::fprintf(stderr, "unexpected status\n");
                return 1;
            }
        }
        CALLGRIND_TOGGLE_COLLECT;
        for (unsigned long i = 0; i < count; ++i) {
            get();
        }
        CALLGRIND_TOGGLE_COLLECT;
        std::printf("%s %lu requests\n", contender.c_str(), count);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
