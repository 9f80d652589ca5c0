// The client's failure paths, driven one by one: each scenario runs again and again with one
// made-up failure (libcurl, memory, a thread) at step 0, 1, 2, ... of the armed sites, until a
// run reaches no armed step. Every run must end as documented: an exception to the caller, or
// each handler called exactly once; no handle stranded or lost, no waiting request left
// behind, the client destructible, and a request after the injection has stopped succeeding.
// The sanitizer build reports what a failure path leaks.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/client/Reaper.hpp"
#include "curl/common/FaultInjection.hpp"
#include "curl/transfer/HandleDefaults.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/Gate.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
namespace faults = foundation::httpclient_core::curl::faults;
using curl::CurlHttpClient;
using faults::Site;
using faults::siteBit;
using testsupport::Gate;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Far more steps than any scenario takes: reaching it means a run never stopped failing.
constexpr std::uint64_t STEP_LIMIT = 2000;
constexpr auto BOUND = std::chrono::seconds(30);

// Sites hit a fixed number of times per scenario, and the I/O loop's, which are hit once per
// pass (how many passes a transfer takes varies from run to run).
constexpr faults::SiteSet SETUP_SITES = siteBit(Site::EasyInit) | siteBit(Site::EasyOption) |
                                        siteBit(Site::ShareOption) | siteBit(Site::Allocation) |
                                        siteBit(Site::MultiInit) | siteBit(Site::MultiAdd) |
                                        siteBit(Site::ThreadStart);
// A failing pass replaces its multi handle, so the loop's sites include curl_multi_init.
constexpr faults::SiteSet LOOP_SITES =
    siteBit(Site::MultiPerform) | siteBit(Site::MultiPoll) | siteBit(Site::MultiInit);

// Disarms on every way out of a run, so that a failed assertion never leaves failures armed
// for the rest of the test program.
struct Disarm {
    ~Disarm() { faults::disarm(); }
};

struct SweepResult {
    std::uint64_t runs = 0;
    std::set<Site> sitesHit;
};

// Beast's fail-count loop: the scenario runs with its Nth armed step failing for N = 0, 1, ...
// and the sweep ends with the first run that did not get as far as its Nth step.
SweepResult sweep(faults::SiteSet sites, faults::Mode mode, const std::function<void()>& scenario) {
    SweepResult result;
    for (std::uint64_t step = 0; step < STEP_LIMIT; ++step) {
        std::optional<Site> hit;
        {
            SCOPED_TRACE("failing armed step " + std::to_string(step));
            Disarm disarm;
            faults::arm(step, sites, mode);
            scenario();
            hit = faults::injectedAt();
        }
        ++result.runs;
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "run failing " << (mode == faults::Mode::Once ? "" : "from ")
                          << "step " << step << " ("
                          << (hit ? faults::siteName(*hit) : "no failure injected")
                          << ") did not end as documented";
            return result;
        }
        if (!hit) {
            return result;
        }
        result.sitesHit.insert(*hit);
    }
    ADD_FAILURE() << "the scenario still reached its armed step after " << STEP_LIMIT << " runs";
    return result;
}

std::string firstFailure() {
    const std::optional<Site> site = faults::injectedAt();
    return site ? faults::siteName(*site) : "none";
}

std::string namesOf(const std::set<Site>& sites) {
    std::string names;
    for (Site site : sites) {
        names += std::string(names.empty() ? "" : ", ") + faults::siteName(site);
    }
    return names;
}

ClientConfiguration config(std::uint64_t threads, std::uint64_t requestsPerThread) {
    ClientConfiguration configuration;
    configuration.setMaxThreads(threads).setMaxRequestsPerThread(requestsPerThread);
    configuration.setConnectTimeout(std::chrono::seconds(10));
    configuration.setTransferTimeout(std::chrono::seconds(30));
    return configuration;
}

// Handler calls per request, from any thread.
class Calls {
public:
    CompletionHandler handler(int request) {
        return CompletionHandler(
            [this, request](HttpRequest, HttpResponse response, std::exception_ptr error) {
                // Notified under the lock: the waiter may destroy this as soon as it sees the
                // call.
                std::lock_guard<std::mutex> lock(mutex_);
                ++calls_[request];
                if (!error &&
                    (response.getStatusCode() != 200 || response.getBodyAsString() != "fine")) {
                    wrongAnswers_.push_back(request);
                }
                changed_.notify_all();
            });
    }
    /// Waits until each of the requests has been called back at least once.
    bool waitForAll(const std::vector<int>& requests) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, BOUND, [&] {
            for (int request : requests) {
                if (calls_.count(request) == 0) {
                    return false;
                }
            }
            return true;
        });
    }
    std::map<int, int> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<int> wrongAnswers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return wrongAnswers_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, int> calls_;
    std::vector<int> wrongAnswers_;
};

// The calls each accepted request must have had: one.
std::map<int, int> onceEach(const std::vector<int>& accepted) {
    std::map<int, int> calls;
    for (int request : accepted) {
        calls[request] = 1;
    }
    return calls;
}

class FaultSweep : public testing::Test {
protected:
    FaultSweep()
        : server_([this](const ReceivedRequest& request, Responder& out) {
              // Holds requests to "/gate" until opened, so that later requests queue behind them.
              if (request.target == "/gate") {
                  currentGate()->pass(BOUND);
              }
              if (request.target == "/hang") {
                  out.stall();
                  return;
              }
              // "/set/<name>" sets the cookie <name>=1, "/cookies" answers the Cookie header.
              if (request.target.rfind("/set/", 0) == 0) {
                  out.respond(200, "OK", {{"Set-Cookie", request.target.substr(5) + "=1; Path=/"}},
                              "fine");
                  return;
              }
              if (request.target == "/cookies") {
                  out.respond(200, "OK", {}, request.headers.value("Cookie"));
                  return;
              }
              out.respond(200, "OK", {}, "fine");
          }) {}

    // A client, made under injection when it can be; otherwise (its construction failed, as
    // documented, with an exception) made again with the injection stopped.
    std::unique_ptr<CurlHttpClient> makeClient(const ClientConfiguration& configuration) {
        try {
            return std::make_unique<CurlHttpClient>(configuration);
        } catch (const std::exception&) {
            faults::disarm();
            return std::make_unique<CurlHttpClient>(configuration);
        }
    }

    // Nothing stranded: every handle made is idle again, no request waits.
    static void expectSettled(const CurlHttpClient& client) {
        EXPECT_EQ(client.handlePool().idleCount(), client.handlePool().createdCount());
        EXPECT_EQ(client.handlePool().pendingCount(), 0u);
    }

    // With the injection stopped the client works on both roads.
    void expectWorking(const CurlHttpClient& client) {
        HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server_.url("/")));
        EXPECT_EQ(response.getStatusCode(), 200);
        Calls calls;
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server_.url("/")), calls.handler(0));
        ASSERT_TRUE(calls.waitForAll({0}));
        EXPECT_EQ(calls.calls(), (std::map<int, int>{{0, 1}}));
        EXPECT_TRUE(calls.wrongAnswers().empty());
        expectSettled(client);
    }

    // Asynchronous requests, each either refused with an exception (its handler then never
    // runs) or called back exactly once. The first goes to the gate, which opens once every
    // request has been made, so the others queue behind it on a small pool.
    void runAsync(const ClientConfiguration& configuration, int requests) {
        const std::shared_ptr<Gate> gate = newGate();
        std::unique_ptr<CurlHttpClient> client = makeClient(configuration);
        Calls calls;
        std::vector<int> accepted;
        for (int request = 0; request < requests; ++request) {
            try {
                client->makeAsyncRequest(
                    HttpRequest(HttpMethod::GET, server_.url(request == 0 ? "/gate" : "/")),
                    calls.handler(request));
                accepted.push_back(request);
            } catch (const std::exception&) {
                // Refused on this thread, as documented: the handler must not run.
            }
        }
        gate->open();
        ASSERT_TRUE(calls.waitForAll(accepted))
            << "a handler was never called; first failure: " << firstFailure();
        faults::disarm();
        expectSettled(*client);
        expectWorking(*client);
        client.reset();
        EXPECT_EQ(calls.calls(), onceEach(accepted));
        EXPECT_TRUE(calls.wrongAnswers().empty());
    }

    // Each run has a gate of its own; a connection thread of an earlier run may still hold its.
    std::shared_ptr<Gate> newGate() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        gate_ = std::make_shared<Gate>();
        return gate_;
    }
    std::shared_ptr<Gate> currentGate() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        return gate_;
    }

    std::mutex gateMutex_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    ScriptedHttpServer server_;
};

// The sites every client construction and request goes through; the asynchronous road adds
// the I/O loop's and the threads'.
const std::set<Site> SYNC_SITES = {Site::EasyInit, Site::EasyOption, Site::ShareOption,
                                   Site::Allocation};
const std::set<Site> ASYNC_SITES = {Site::EasyInit,   Site::EasyOption, Site::ShareOption,
                                    Site::Allocation, Site::MultiInit,  Site::MultiAdd,
                                    Site::ThreadStart};

// A passing failure, and one that lasts until the run's outcome is known.
const faults::Mode MODES[] = {faults::Mode::Once, faults::Mode::FromThenOn};

std::string nameOf(faults::Mode mode) {
    return mode == faults::Mode::Once ? "one failure" : "failing from then on";
}

TEST_F(FaultSweep, SynchronousRequestFailsToItsCallerOrSucceeds) {
    for (faults::Mode mode : MODES) {
        SCOPED_TRACE(nameOf(mode));
        const SweepResult result = sweep(SETUP_SITES, mode, [this] {
            std::unique_ptr<CurlHttpClient> client = makeClient(config(2, 2));
            try {
                HttpResponse response =
                    client->makeRequest(HttpRequest(HttpMethod::GET, server_.url("/")));
                EXPECT_EQ(response.getStatusCode(), 200);
                EXPECT_EQ(response.getBodyAsString(), "fine");
            } catch (const std::exception&) {
                // The documented outcome of a failure on the caller's road.
            }
            faults::disarm();
            expectSettled(*client);
            expectWorking(*client);
        });
        EXPECT_EQ(namesOf(result.sitesHit), namesOf(SYNC_SITES));
    }
}

TEST_F(FaultSweep, AsynchronousRequestIsRefusedOrCalledBackOnce) {
    for (faults::Mode mode : MODES) {
        SCOPED_TRACE(nameOf(mode));
        const SweepResult result = sweep(SETUP_SITES, mode, [this] { runAsync(config(2, 2), 1); });
        EXPECT_EQ(namesOf(result.sitesHit), namesOf(ASYNC_SITES));
    }
}

TEST_F(FaultSweep, QueuedRequestsStartOnReturnedHandlesOrFailOnce) {
    // One handle: the second and third request wait for the first one's handle, and each
    // failure on its way back (reset, defaults, growth) meets a waiting request.
    for (faults::Mode mode : MODES) {
        SCOPED_TRACE(nameOf(mode));
        const SweepResult result = sweep(SETUP_SITES, mode, [this] { runAsync(config(1, 1), 3); });
        EXPECT_EQ(namesOf(result.sitesHit), namesOf(ASYNC_SITES));
    }
}

TEST_F(FaultSweep, FailingLoopPassesCompleteEveryTransferOnce) {
    for (faults::Mode mode : MODES) {
        SCOPED_TRACE(nameOf(mode));
        std::set<Site> hit;
        // One request; three queued on one handle; four at once on one multi handle.
        struct Load {
            std::uint64_t threads;
            std::uint64_t perThread;
            int requests;
        };
        for (const Load load : {Load{2, 2, 1}, Load{1, 1, 3}, Load{1, 4, 4}}) {
            const SweepResult result = sweep(LOOP_SITES, mode, [load, this] {
                runAsync(config(load.threads, load.perThread), load.requests);
            });
            hit.insert(result.sitesHit.begin(), result.sitesHit.end());
        }
        EXPECT_EQ(namesOf(hit), namesOf({Site::MultiInit, Site::MultiPerform, Site::MultiPoll}));
    }
}

TEST_F(FaultSweep, ClientTornDownWithRunningAndQueuedRequestsCallsEachHandlerOnce) {
    // The destructor's road under injection: the first request hangs on the server, two wait
    // for its handle, and the client goes while they do.
    for (faults::Mode mode : MODES) {
        SCOPED_TRACE(nameOf(mode));
        const SweepResult result = sweep(SETUP_SITES | LOOP_SITES, mode, [this] {
            std::unique_ptr<CurlHttpClient> client = makeClient(config(1, 1));
            Calls calls;
            std::vector<int> accepted;
            for (int request = 0; request < 3; ++request) {
                try {
                    client->makeAsyncRequest(
                        HttpRequest(HttpMethod::GET, server_.url(request == 0 ? "/hang" : "/")),
                        calls.handler(request));
                    accepted.push_back(request);
                } catch (const std::exception&) {
                }
            }
            client.reset();
            EXPECT_EQ(calls.calls(), onceEach(accepted));
        });
        EXPECT_GT(result.runs, 1u);
    }
}

TEST_F(FaultSweep, NewSettingsReachEveryHandleThatServesARequest) {
    // Idle handles take new defaults at once; one that fails half-way through them must never
    // serve a request with half of the old settings and half of the new.
    const SweepResult result = sweep(SETUP_SITES, faults::Mode::Once, [this] {
        std::unique_ptr<CurlHttpClient> client = makeClient(config(1, 4));
        try {
            // Up to four idle handles (growth may fail here too).
            std::vector<curl::PooledCurlHandle> leases;
            for (int i = 0; i < 4; ++i) {
                leases.push_back(const_cast<curl::CurlHandlePool&>(client->handlePool()).acquire());
            }
        } catch (const std::exception&) {
        }
        ClientConfiguration changed = config(1, 4);
        changed.setContentEncodings({"deflate", "gzip"});
        try {
            client->setClientConfiguration(changed);
        } catch (const std::exception&) {
        }
        faults::disarm();
        const std::size_t before = server_.requestCount();
        for (int i = 0; i < 4; ++i) {
            client->makeRequest(HttpRequest(HttpMethod::GET, server_.url("/")));
        }
        ASSERT_TRUE(server_.waitForRequests(before + 4));
        const auto requests = server_.requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].headers.value("User-Agent"), curl::HandleDefaults::userAgent());
            EXPECT_EQ(requests[i].headers.value("Accept-Encoding"), "deflate, gzip");
        }
        expectSettled(*client);
    });
    EXPECT_GT(result.runs, 1u);
}

TEST_F(FaultSweep, EveryCookieAnAnsweredRequestReceivedIsKept) {
    // Each handle's cookie engine is given the jar option by option before its transfer, and
    // what the transfer received goes back when the handle returns: a failure on either road
    // costs the request it fails, never a cookie that an answered request received, and never
    // sends a cookie that nobody set.
    for (faults::Mode mode : MODES) {
        SCOPED_TRACE(nameOf(mode));
        const SweepResult result = sweep(SETUP_SITES, mode, [this] {
            ClientConfiguration configuration = config(1, 2);
            configuration.setKeepCookies(true);
            std::unique_ptr<CurlHttpClient> client = makeClient(configuration);
            std::set<std::string> received;
            for (const std::string name : {"a", "b", "c", "d"}) {
                const bool async = name == "b" || name == "d";
                try {
                    HttpRequest request(HttpMethod::GET, server_.url("/set/" + name));
                    HttpResponse response =
                        async ? client->makeAsyncRequest(std::move(request)).response.get()
                              : client->makeRequest(std::move(request));
                    if (response.getStatusCode() == 200) {
                        received.insert(name + "=1");
                    }
                } catch (const std::exception&) {
                    // This request failed as documented.
                }
            }
            faults::disarm();
            const std::string sent =
                client->makeRequest(HttpRequest(HttpMethod::GET, server_.url("/cookies")))
                    .getBodyAsString();
            std::set<std::string> pairs;
            std::istringstream header(sent);
            for (std::string pair; std::getline(header, pair, ';');) {
                pairs.insert(pair.substr(pair.find_first_not_of(' ')));
            }
            EXPECT_EQ(pairs, received) << "sent: " << sent;
            expectSettled(*client);
        });
        EXPECT_GT(result.runs, 1u);
    }
}

TEST_F(FaultSweep, ClientReleasedInItsOwnHandlerIsTornDownCompletely) {
    // The last owner lets go in a handler, on one of the client's own threads: the teardown
    // moves to a reaper thread, or, when none can be started, waits for the reaper's drain.
    for (faults::Mode mode : MODES) {
        SCOPED_TRACE(nameOf(mode));
        const SweepResult result = sweep(SETUP_SITES, mode, [this] {
            const std::shared_ptr<Gate> gate = newGate();
            std::mutex mutex;
            std::shared_ptr<CurlHttpClient> owner = makeClient(config(1, 2));
            std::weak_ptr<CurlHttpClient> watched = owner;
            Calls calls;
            CompletionHandler record = calls.handler(0);
            std::vector<int> accepted;
            try {
                owner->makeAsyncRequest(
                    HttpRequest(HttpMethod::GET, server_.url("/gate")),
                    CompletionHandler([&mutex, &owner, record = std::move(record)](
                                          HttpRequest request, HttpResponse response,
                                          std::exception_ptr error) mutable {
                        std::shared_ptr<CurlHttpClient> last;
                        {
                            std::lock_guard<std::mutex> lock(mutex);
                            last.swap(owner);
                        }
                        last.reset();  // the destructor runs here
                        record(std::move(request), std::move(response), error);
                    }));
                accepted.push_back(0);
            } catch (const std::exception&) {
                std::lock_guard<std::mutex> lock(mutex);
                owner.reset();  // refused: the handler never runs
            }
            gate->open();
            ASSERT_TRUE(calls.waitForAll(accepted)) << "first failure: " << firstFailure();
            faults::disarm();
            curl::Reaper::drain();
            EXPECT_TRUE(watched.expired()) << "the client was not torn down";
            EXPECT_EQ(calls.calls(), onceEach(accepted));
        });
        EXPECT_EQ(result.sitesHit.count(Site::ThreadStart), 1u);
    }
}

}  // namespace
