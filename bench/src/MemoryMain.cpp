// Scenario 8: resident memory per asynchronous request in flight and per idle client, and the
// time and memory it takes to make a client.
//
//   httpclient_bench_memory in-flight client|raw_multi [count]
//   httpclient_bench_memory idle client|raw_reuse [count]
//   httpclient_bench_memory create framework|direct [count]
//   httpclient_bench_memory upload client|raw_reuse
//     (the peak resident growth of one 100 MiB PUT from memory above the body itself)
//
// Prints "name value" lines (bytes) for bench/run. One contender per process, so that memory
// one contender freed does not lower what the next appears to need.
#include "BarrierServer.hpp"
#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "ProcessMemory.hpp"
#include "RawCurl.hpp"
#include "RawMultiLoop.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <curl/curl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace bench = httpclient::bench;
using foundation::httpclient_core::ClientConfiguration;
using foundation::httpclient_core::CompletionHandler;
using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;

namespace {

// Adds the bytes malloc has handed out from its arenas to those it serves as separate mmap blocks,
// because glibc counts large allocations only in the second figure.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Sample {
    std::size_t rss;
    std::size_t heap;
};

// Braces evaluate left to right, so the file stream behind the resident figure is closed again
// before the heap is counted and adds nothing to it.
Sample sample() {
    return {bench::residentBytes(), heapInUse()};
}

void print(const char* name, double value) {
    std::printf("%s %.0f\n", name, value);
}

/// Waits for `total` completions.
class Countdown {
public:
    explicit Countdown(std::size_t total) : left_(total) {}
    // Expects exactly `total` calls. A failure still counts down, so the waiter wakes after the
    // last request and learns of the failure from wait().
    void done(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = failed_ || !ok;
        if (--left_ == 0) {
            // Notifying with the mutex held keeps the waiter from returning, and destroying this
            // object, while notify_all still uses it.
            zero_.notify_all();
        }
    }
    // False after a minute without reaching zero, or when a completion reported a failure.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return zero_.wait_for(lock, std::chrono::minutes(1), [this] { return left_ == 0; }) &&
               !failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    std::size_t left_;
    bool failed_ = false;
};

void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // A process may lift its soft limit to the hard one without privileges. In-flight mode
        // holds 1000 requests open by default, close to the common soft limit of 1024; a failure
        // here is ignored.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Two identical rounds of `count` requests held in flight together by the barrier server.
int inFlight(const std::string& contender, std::size_t count) {
    bench::BarrierServer server(count);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/held";
    std::shared_ptr<foundation::httpclient_core::HttpClient> client;
    std::unique_ptr<bench::RawMultiLoop> loop;
    if (contender == "client") {
        ClientConfiguration configuration;
        // Rounded up so that the four threads together have room for `count`: 1000 gives 250 each,
        // 1001 gives 251 and so 1004 places.
        configuration.setMaxThreads(4).setMaxRequestsPerThread((count + 3) / 4);
        client = bench::ClientContender::directClient(configuration);
    } else {
        loop = std::make_unique<bench::RawMultiLoop>(static_cast<long>(count));
    }
    // Taken once, after the server and the contender exist, so their fixed cost is left out. Round
    // 2 is measured from the same base and so includes whatever round 1 left behind.
    const Sample base = sample();
    for (int round = 1; round <= 2; ++round) {
        Countdown countdown(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (client) {
                client->makeAsyncRequest(HttpRequest(HttpMethod::GET, url),
                                         CompletionHandler([&countdown](HttpRequest, HttpResponse r,
                                                                        std::exception_ptr e) {
                                             // An exception or a status other than 200 is a
                                             // failure but still completes; `!e` comes first so
                                             // the response is read only when there was no
                                             // exception.
                                             countdown.done(!e && r.getStatusCode() == 200);
                                         }));
            } else {
                loop->submit(url, [&countdown](CURLcode result, long status, const std::string&) {
                    countdown.done(result == CURLE_OK && status == 200);
                });
            }
        }
        if (!server.waitAllArrived()) {
            std::fprintf(stderr, "the requests did not all arrive within 60 s\n");
            return 1;
        }
        // Measured while the server still holds the requests; after release() they would start to
        // finish and free memory.
        const Sample held = sample();
        server.release();
        if (!countdown.wait()) {
            std::fprintf(stderr, "a request failed or did not end within a minute\n");
            return 1;
        }
        const Sample after = sample();
        const std::string prefix = "round" + std::to_string(round) + "_";
        print((prefix + "rss_per_request").c_str(), double(held.rss - base.rss) / double(count));
        print((prefix + "heap_per_request").c_str(), double(held.heap - base.heap) / double(count));
        // Converted to double before subtracting, so memory below the base prints as a negative
        // number.
        print((prefix + "rss_after").c_str(), double(after.rss) - double(base.rss));
        print((prefix + "heap_after").c_str(), double(after.heap) - double(base.heap));
    }
    return 0;
}

// `count` clients (or raw handles) created, then `count` after one request each.
int idle(const std::string& contender, std::size_t count) {
    const auto& env = bench::BenchEnvironment::get();
    const std::string url = env.smallUrl();
    // The framework and libcurl's first-use costs are not a client's.
    if (contender == "client") {
        bench::ClientContender::frameworkClient();
    } else {
        bench::RawReusedClient warm;
    }
    const Sample base = sample();
    // The lists keep their clients alive until the function returns, so the later samples see all
    // `count` at once. Only the contender's own list is filled.
    std::vector<std::shared_ptr<foundation::httpclient_core::HttpClient>> clients;
    std::vector<std::unique_ptr<bench::RawReusedClient>> raws;
    for (std::size_t i = 0; i < count; ++i) {
        if (contender == "client") {
            clients.push_back(bench::ClientContender::frameworkClient());
        } else {
            raws.push_back(std::make_unique<bench::RawReusedClient>());
        }
    }
    const Sample created = sample();
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        // Requests run one after another, so each client is idle again before the next starts.
        // `long{}` gives both branches one type and refuses a narrowing conversion.
        const long status =
            contender == "client"
                ? long{clients[i]->makeRequest(HttpRequest(HttpMethod::GET, url)).getStatusCode()}
                : raws[i]->get(url, bench::BodySink::toString(body));
        if (status != 200) {
            std::fprintf(stderr, "unexpected status %ld\n", status);
            return 1;
        }
    }
    const Sample used = sample();
    // Both pairs are measured from `base`, so the used figures include creation: with 50 clients,
    // growth of 1000000 bytes after creation and 3000000 after the requests prints 20000 and
    // 60000.
    print("rss_per_created_client", double(created.rss - base.rss) / double(count));
    print("heap_per_created_client", double(created.heap - base.heap) / double(count));
    print("rss_per_used_idle_client", double(used.rss - base.rss) / double(count));
    print("heap_per_used_idle_client", double(used.heap - base.heap) / double(count));
    return 0;
}

// The cost of making a client: the first one in the process, then `count` more kept alive,
// through the framework (a prototype-scoped client per call) or built directly. Time per
// client (the first; the median and the mean of the others) and memory per client.
int create(const std::string& way, std::size_t count) {
    const auto make = [&way] {
        return way == "framework" ? bench::ClientContender::frameworkClient()
                                  : bench::ClientContender::directClient(ClientConfiguration());
    };
    if (way == "framework") {
        // The framework's own start is not a client's: a client made and dropped first.
        bench::ClientContender::frameworkClient();
    }
    using Clock = std::chrono::steady_clock;
    std::vector<std::shared_ptr<foundation::httpclient_core::HttpClient>> clients;
    // Room for the first client and the `count` others, taken before the base sample: no push_back
    // below reallocates, which would add to the times and the heap figures.
    clients.reserve(count + 1);
    const Sample base = sample();
    auto start = Clock::now();
    clients.push_back(make());
    // The clock is read before the memory sample, whose reading of /proc would otherwise count as
    // creation time.
    const double firstSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Sample first = sample();
    std::vector<double> times;
    for (std::size_t i = 0; i < count; ++i) {
        start = Clock::now();
        clients.push_back(make());
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const Sample all = sample();
    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    std::sort(times.begin(), times.end());
    print("first_us", firstSeconds * 1e6);
    print("first_rss", double(first.rss) - double(base.rss));
    print("first_heap", double(first.heap) - double(base.heap));
    // With a count of 0 only the first client's figures are printed, as there is neither a median
    // nor a divisor.
    if (!times.empty()) {
        // The upper median: of 20 sorted times it takes index 10, the eleventh shortest. Seconds
        // become microseconds.
        print("next_median_us", times[times.size() / 2] * 1e6);
        print("next_mean_us", sum / double(times.size()) * 1e6);
        // Measured from `first` and not `base`, so the first client's extra cost stays out of the
        // average.
        print("next_rss_per_client", (double(all.rss) - double(first.rss)) / double(count));
        print("next_heap_per_client", (double(all.heap) - double(first.heap)) / double(count));
    }
    return 0;
}

}  // namespace

int upload(const std::string& contender) {
    const auto& env = bench::BenchEnvironment::get();
    const std::size_t size = env.smoke ? std::size_t{1024 * 1024} : bench::largeFileSize;
    const std::string url = env.httpUrl("/upload");
    std::shared_ptr<foundation::httpclient_core::HttpClient> client;
    std::unique_ptr<bench::RawReusedClient> raw;
    // The connection first, with a small body, so that only the big body's cost is measured.
    if (contender == "client") {
        client = bench::ClientContender::frameworkClient();
        HttpRequest warm(HttpMethod::PUT, url);
        warm.setRequestBody(std::string("w"));
        client->makeRequest(std::move(warm));
    } else {
        raw = std::make_unique<bench::RawReusedClient>();
        raw->put(url, "w", 1);
    }
    std::string body(size, 'u');  // every page touched: the caller's buffer, resident
    bench::resetPeakResident();
    const std::size_t before = bench::residentBytes();
    long status = 0;
    if (client) {
        HttpRequest request(HttpMethod::PUT, url);
        request.setRequestBody(std::move(body));
        status = client->makeRequest(std::move(request)).getStatusCode();
    } else {
        status = raw->put(url, body.data(), body.size());
    }
    const std::size_t peak = bench::peakResidentBytes();
    if (status != 204) {
        std::fprintf(stderr, "upload: status %ld\n", status);
        return 1;
    }
    print("upload_peak_growth", static_cast<double>(peak > before ? peak - before : 0));
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s in-flight|idle <contender> [count]\n", argv[0]);
        return 2;
    }
    raiseFileLimit();
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string mode = argv[1];
    const std::string contender = argv[2];
    try {
        if (mode == "create") {
            return create(contender, argc > 3 ? std::stoul(argv[3]) : 20);
        }
        if (mode == "upload") {
            return upload(contender);
        }
        if (mode == "in-flight") {
            return inFlight(contender, argc > 3 ? std::stoul(argv[3]) : 1000);
        }
        return idle(contender, argc > 3 ? std::stoul(argv[3]) : 50);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
