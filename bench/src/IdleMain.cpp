// Scenario 9: what an idle client costs while nothing happens, and what an I/O thread costs
// beside a transfer that stalls (the server holds the request unanswered): wake-ups and CPU
// over a fixed window, against a raw multi loop in the same situation.
//
//   httpclient_bench_idle idle client|raw_multi <seconds>
//   httpclient_bench_idle stalled client|raw_multi <seconds>
//
// Prints "name value" lines for bench/run. A wake-up is a context switch of a thread of this
// process other than the main one (which sleeps through the window): /proc/self/task/*/status
// counts them per thread, voluntary and involuntary. Threads that start during the window count
// in full; a thread that ends during it takes its count along (the figure is then a floor, and
// "threads_ended" says so).
#include "BarrierServer.hpp"
#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "RawMultiLoop.hpp"

#include <foundation/httpclient_core/CompletionHandler.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <curl/curl.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace bench = httpclient::bench;
using foundation::httpclient_core::CompletionHandler;
using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;

namespace {

struct ThreadCount {
    std::string name;
    long switches = 0;
};

long statusValue(const std::string& path, const std::string& key) {
    std::ifstream status(path);
    std::string word;
    while (status >> word) {
        if (word == key) {
            long value = 0;
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Context switches per thread of this process, by thread id.
std::map<long, ThreadCount> threadCounts() {
    std::map<long, ThreadCount> counts;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return counts;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        ThreadCount count;
        std::ifstream comm(dir + "/comm");
        std::getline(comm, count.name);
        count.switches = statusValue(dir + "/status", "voluntary_ctxt_switches:") +
                         statusValue(dir + "/status", "nonvoluntary_ctxt_switches:");
        counts[std::stol(entry->d_name)] = count;
    }
    closedir(tasks);
    return counts;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Watches the process for `seconds` while the main thread sleeps, and prints the figures.
void watch(double seconds) {
    const long self = static_cast<long>(getpid());
    const auto before = threadCounts();
    const double cpu = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpuUsed = processCpuSeconds() - cpu;
    const auto after = threadCounts();
    long wakeups = 0;
    long ended = 0;
    int number = 0;
    for (const auto& [tid, count] : after) {
        if (tid == self) {
            continue;
        }
        const auto earlier = before.find(tid);
        const long delta =
            count.switches - (earlier != before.end() ? earlier->second.switches : 0L);
        wakeups += delta;
        // Threads may share a name: the number keeps the lines apart.
        std::printf("thread%d_%s_wakeups_per_s %.2f\n", ++number, count.name.c_str(),
                    double(delta) / seconds);
    }
    for (const auto& [tid, count] : before) {
        if (tid != self && after.count(tid) == 0) {
            ++ended;
        }
    }
    std::printf("wakeups_per_s %.2f\n", double(wakeups) / seconds);
    std::printf("cpu_ms_per_s %.4f\n", cpuUsed * 1000.0 / seconds);
    std::printf("threads %zu\n", after.size() - 1);
    std::printf("threads_ended %ld\n", ended);
}

/// Waits for one completion.
class Done {
public:
    void mark(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        ok_ = ok;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; }) && ok_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool ok_ = false;
};

// After one synchronous and one asynchronous request (handles, a connection, the I/O and
// callback threads have all been used once), the client is left alone.
int idleClient(double seconds) {
    const std::string url = bench::BenchEnvironment::get().smallUrl();
    auto client = bench::ClientContender::frameworkClient();
    if (client->makeRequest(HttpRequest(HttpMethod::GET, url)).getStatusCode() != 200) {
        std::fprintf(stderr, "unexpected status\n");
        return 1;
    }
    Done done;
    client->makeAsyncRequest(
        HttpRequest(HttpMethod::GET, url),
        CompletionHandler([&done](HttpRequest, HttpResponse response, std::exception_ptr error) {
            done.mark(!error && response.getStatusCode() == 200);
        }));
    if (!done.wait()) {
        std::fprintf(stderr, "the asynchronous request failed\n");
        return 1;
    }
    watch(seconds);
    return 0;
}

int idleRaw(double seconds) {
    const std::string url = bench::BenchEnvironment::get().smallUrl();
    bench::RawMultiLoop loop(32);  // the connection limit of the client's I/O threads
    Done done;
    loop.submit(url, [&done](CURLcode result, long status, const std::string&) {
        done.mark(result == CURLE_OK && status == 200);
    });
    if (!done.wait()) {
        std::fprintf(stderr, "the request failed\n");
        return 1;
    }
    watch(seconds);
    return 0;
}

// One request the server holds unanswered for the whole window.
int stalled(const std::string& contender, double seconds) {
    bench::BarrierServer server(1);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/held";
    if (contender == "client") {
        auto client = bench::ClientContender::frameworkClient();
        client->makeAsyncRequest(
            HttpRequest(HttpMethod::GET, url),
            CompletionHandler([](HttpRequest, HttpResponse, std::exception_ptr) {}));
        if (!server.waitAllArrived()) {
            std::fprintf(stderr, "the request did not arrive\n");
            return 1;
        }
        watch(seconds);
        server.release();
        client->cancelAllAsyncRequests();
        return 0;
    }
    bench::RawMultiLoop loop(32);  // the connection limit of the client's I/O threads
    loop.submit(url, nullptr);
    if (!server.waitAllArrived()) {
        std::fprintf(stderr, "the request did not arrive\n");
        return 1;
    }
    watch(seconds);
    server.release();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s idle|stalled client|raw_multi <seconds>\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string mode = argv[1];
    const std::string contender = argv[2];
    const double seconds = std::stod(argv[3]);
    int status = 1;
    try {
        if (mode == "idle") {
            status = contender == "client" ? idleClient(seconds) : idleRaw(seconds);
        } else {
            status = stalled(contender, seconds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return status;
}
