// The view into every request: which events an observer is told, in which order, with what,
// on which thread, on both roads; and that an observer that throws or is slow costs no request.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/RequestObserver.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <testsupport/Gate.hpp>
#include <testsupport/Outcome.hpp>
#include <testsupport/ProcessFigures.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TestPki.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using namespace std::chrono_literals;
using Kind = RequestEventKind;

// Keeps every event it is told, with the thread it was told on.
class EventLog : public RequestObserver {
public:
    void onEvent(const RequestEvent& event) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
            threads_.push_back(std::this_thread::get_id());
        }
        changed_.notify_all();
    }
    void onEventsDropped(std::uint64_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped_ += count;
    }

    // Waits for the request's Finished or Failed.
    bool waitForEnd(RequestId id, std::chrono::seconds bound = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            for (const RequestEvent& event : events_) {
                if (event.id == id &&
                    (event.kind == Kind::Finished || event.kind == Kind::Failed)) {
                    return true;
                }
            }
            return false;
        });
    }
    // The id of the request told Queued as the n-th (from 0), once it has been.
    std::optional<RequestId> queuedAs(std::size_t n, std::chrono::seconds bound = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<RequestId> id;
        changed_.wait_for(lock, bound, [&] {
            std::size_t seen = 0;
            for (const RequestEvent& event : events_) {
                if (event.kind == Kind::Queued && seen++ == n) {
                    id = event.id;
                    return true;
                }
            }
            return false;
        });
        return id;
    }
    bool waitForCount(std::size_t count, std::chrono::seconds bound = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return events_.size() >= count; });
    }
    std::vector<RequestEvent> of(RequestId id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<RequestEvent> mine;
        for (const RequestEvent& event : events_) {
            if (event.id == id) {
                mine.push_back(event);
            }
        }
        return mine;
    }
    std::vector<RequestEvent> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RequestEvent> events_;
    std::vector<std::thread::id> threads_;
    std::uint64_t dropped_ = 0;
};

std::vector<Kind> kinds(const std::vector<RequestEvent>& events) {
    std::vector<Kind> result;
    for (const RequestEvent& event : events) {
        result.push_back(event.kind);
    }
    return result;
}

const RequestEvent& first(const std::vector<RequestEvent>& events, Kind kind) {
    for (const RequestEvent& event : events) {
        if (event.kind == kind) {
            return event;
        }
    }
    throw std::runtime_error("no such event: " + std::string(toString(kind)));
}

enum class Road { Sync, Async };

std::string PrintToString(Road road) {
    return road == Road::Sync ? "Sync" : "Async";
}

class ObservedRoads : public testing::TestWithParam<Road> {
protected:
    // Runs the request on the road under test and returns its id, once its last event is told.
    RequestId run(HttpRequest request) {
        RequestId id = 0;
        if (GetParam() == Road::Sync) {
            try {
                client_->makeRequest(std::move(request));
            } catch (...) {
                // The events tell.
            }
            // A synchronous request's id is the next of the sequence, not known to the caller.
            const std::optional<RequestId> queued = log_->queuedAs(made_);
            EXPECT_TRUE(queued.has_value());
            id = queued.value_or(0);
        } else {
            AsyncResponse pending = client_->makeAsyncRequest(std::move(request));
            id = pending.id;
            pending.response.wait();
        }
        EXPECT_TRUE(log_->waitForEnd(id));
        ++made_;
        return id;
    }
    void makeClient(ClientConfiguration configuration = {}) {
        configuration.setRequestObserver(log_);
        client_ = std::make_unique<CurlHttpClient>(configuration);
    }

    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    std::unique_ptr<CurlHttpClient> client_;
    std::size_t made_ = 0;
};

TEST_P(ObservedRoads, APlainRequestIsToldFromQueuedToFinished) {
    ScriptedHttpServer server(
        [](const ReceivedRequest&, Responder& out) { out.respond(200, "OK", {}, "hello"); });
    makeClient();
    const auto callers = std::this_thread::get_id();
    const RequestId id = run(HttpRequest(HttpMethod::GET, server.url("/a")));
    const auto events = log_->of(id);
    EXPECT_THAT(kinds(events), ElementsAre(Kind::Queued, Kind::Started, Kind::Connected,
                                           Kind::RequestSent, Kind::FirstByte, Kind::Finished));
    const RequestEvent& queued = first(events, Kind::Queued);
    EXPECT_EQ(queued.synchronous, GetParam() == Road::Sync);
    EXPECT_EQ(queued.method, "GET");
    EXPECT_EQ(queued.url.toAsciiString(), server.url("/a"));
    const RequestEvent& connected = first(events, Kind::Connected);
    EXPECT_FALSE(connected.reusedConnection);
    EXPECT_EQ(connected.remoteAddress, "127.0.0.1");
    EXPECT_EQ(connected.remotePort, server.port());
    EXPECT_EQ(connected.localAddress, "127.0.0.1");
    EXPECT_NE(connected.localPort, 0);
    EXPECT_EQ(connected.httpVersion, HttpVersion::Http1_1);
    EXPECT_EQ(first(events, Kind::FirstByte).statusCode, 200);
    EXPECT_EQ(first(events, Kind::FirstByte).httpVersion, HttpVersion::Http1_1);
    const RequestEvent& finished = first(events, Kind::Finished);
    EXPECT_EQ(finished.statusCode, 200);
    ASSERT_TRUE(finished.report.has_value());
    EXPECT_EQ(finished.report->getAttempts(), 1u);
    for (std::size_t n = 0; n < events.size(); ++n) {
        EXPECT_EQ(events[n].attempt, 1u);
        if (n > 0) {
            EXPECT_LE(events[n - 1].at, events[n].at) << toString(events[n].kind);
            EXPECT_LE(events[n - 1].sinceQueued, events[n].sinceQueued);
        }
    }
    // On the client's observer thread, one thread for all.
    for (const std::thread::id thread : log_->threads()) {
        EXPECT_NE(thread, callers);
        EXPECT_EQ(thread, log_->threads().front());
    }

    const RequestId again = run(HttpRequest(HttpMethod::GET, server.url("/b")));
    EXPECT_NE(again, id);
    EXPECT_TRUE(first(log_->of(again), Kind::Connected).reusedConnection);
}

TEST_P(ObservedRoads, ABodyIsToldSentOnceItWentOutWhole) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.body);
    });
    makeClient();
    HttpRequest request(HttpMethod::POST, server.url("/"));
    request.setRequestBody(std::string(100000, 'x'));
    const auto events = log_->of(run(std::move(request)));
    EXPECT_THAT(kinds(events), ElementsAre(Kind::Queued, Kind::Started, Kind::Connected,
                                           Kind::RequestSent, Kind::FirstByte, Kind::Finished));
    EXPECT_LE(first(events, Kind::Connected).at, first(events, Kind::RequestSent).at);
}

TEST_P(ObservedRoads, ARedirectIsToldWhereItLeads) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/from") {
            out.respond(302, "Found", {{"Location", "/to"}});
        } else {
            out.respond(200, "OK", {}, "here");
        }
    });
    makeClient();
    const auto events = log_->of(run(HttpRequest(HttpMethod::GET, server.url("/from"))));
    EXPECT_THAT(kinds(events),
                ElementsAre(Kind::Queued, Kind::Started, Kind::Connected, Kind::RequestSent,
                            Kind::FirstByte, Kind::Redirect, Kind::Connected, Kind::RequestSent,
                            Kind::FirstByte, Kind::Finished));
    const RequestEvent& redirect = first(events, Kind::Redirect);
    EXPECT_EQ(redirect.statusCode, 302);
    EXPECT_EQ(redirect.url.toAsciiString(), server.url("/to"));
    EXPECT_TRUE(events[6].reusedConnection);
    EXPECT_EQ(events[8].statusCode, 200);
}

TEST_P(ObservedRoads, ARepeatIsToldWithWhyAndTheNextAttemptIsNumbered) {
    auto count = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server([count](const ReceivedRequest&, Responder& out) {
        out.respond((*count)++ == 0 ? 503 : 200, "Status", {}, "");
    });
    makeClient(ClientConfiguration().setRetryPolicy(
        RetryPolicy().setMaxAttempts(2).setInitialDelay(5ms).setJitter(0)));
    const auto events = log_->of(run(HttpRequest(HttpMethod::GET, server.url("/"))));
    EXPECT_THAT(kinds(events),
                ElementsAre(Kind::Queued, Kind::Started, Kind::Connected, Kind::RequestSent,
                            Kind::FirstByte, Kind::Repeat, Kind::Started, Kind::Connected,
                            Kind::RequestSent, Kind::FirstByte, Kind::Finished));
    const RequestEvent& repeat = first(events, Kind::Repeat);
    EXPECT_EQ(repeat.attempt, 1u);
    EXPECT_EQ(repeat.reason, RetryReason::TransientStatus);
    EXPECT_EQ(repeat.statusCode, 503);
    EXPECT_EQ(repeat.wait, 5ms);
    EXPECT_FALSE(repeat.failure);
    EXPECT_EQ(events[6].attempt, 2u);
    EXPECT_GE(events[6].at - repeat.at, 5ms) << "the next attempt after the wait";
    EXPECT_EQ(events.back().attempt, 2u);
    EXPECT_EQ(events.back().report->getAttempts(), 2u);
}

TEST_P(ObservedRoads, AFailureIsToldWithItsException) {
    const testsupport::UnusedPort refused;
    makeClient();
    const auto events = log_->of(run(HttpRequest(HttpMethod::GET, refused.url())));
    EXPECT_THAT(kinds(events), ElementsAre(Kind::Queued, Kind::Started, Kind::Failed));
    EXPECT_EQ(testsupport::outcomeOf(events.back().failure), "curl 7");
}

TEST_P(ObservedRoads, ANewTlsConnectionIsToldItsHandshake) {
    ScriptedHttpServer::Options tls;
    tls.tls = testsupport::TlsServerOptions{
        testsupport::TestPki::shared().identity(testsupport::ServerCertificate::Valid)};
    ScriptedHttpServer server(
        [](const ReceivedRequest&, Responder& out) { out.respond(200, "OK", {}, "secret"); }, tls);
    ClientConfiguration configuration;
    configuration.setCertificateFile(
        fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
    makeClient(configuration);
    const auto events = log_->of(run(HttpRequest(HttpMethod::GET, server.url("/"))));
    EXPECT_THAT(kinds(events),
                ElementsAre(Kind::Queued, Kind::Started, Kind::TlsDone, Kind::Connected,
                            Kind::RequestSent, Kind::FirstByte, Kind::Finished));
    const RequestEvent& handshake = first(events, Kind::TlsDone);
    EXPECT_THAT(handshake.tlsVersion, testing::StartsWith("TLSv1."));
    EXPECT_FALSE(handshake.tlsCipher.empty());
    EXPECT_GT(handshake.tlsHandshake.count(), 0);
    // The server offers no ALPN: HTTP/1.1.
    EXPECT_EQ(first(events, Kind::Connected).httpVersion, HttpVersion::Http1_1);

    const auto reused = log_->of(run(HttpRequest(HttpMethod::GET, server.url("/"))));
    EXPECT_THAT(kinds(reused), testing::Not(testing::Contains(Kind::TlsDone)));
}

// A request's own configuration names its observer, or none, as it names every setting.
TEST_P(ObservedRoads, ARequestsOwnConfigurationNamesItsObserver) {
    ScriptedHttpServer server;
    makeClient();
    auto own = std::make_shared<EventLog>();
    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setClientConfiguration(ClientConfiguration().setRequestObserver(own));
    if (GetParam() == Road::Sync) {
        client_->makeRequest(std::move(request));
    } else {
        client_->makeAsyncRequest(std::move(request)).response.get();
    }
    ASSERT_TRUE(own->waitForCount(6));
    EXPECT_EQ(own->all().back().kind, Kind::Finished);
    EXPECT_TRUE(log_->all().empty());
}

INSTANTIATE_TEST_SUITE_P(RequestObserver, ObservedRoads, testing::Values(Road::Sync, Road::Async),
                         [](const testing::TestParamInfo<Road>& test) {
                             return PrintToString(test.param);
                         });

TEST(RequestObserver, AQueuedRequestThatIsCancelledIsToldFailed) {
    testsupport::Gate release;
    ScriptedHttpServer server([&](const ReceivedRequest&, Responder& out) {
        release.pass();
        out.respond(200, "OK");
    });
    auto log = std::make_shared<EventLog>();
    ClientConfiguration configuration;
    configuration.setMaxThreads(1).setMaxRequestsPerThread(1).setRequestObserver(log);
    CurlHttpClient client(configuration);
    AsyncResponse holding = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    AsyncResponse waiting = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    client.cancelAsyncRequest(waiting.id);
    ASSERT_TRUE(log->waitForEnd(waiting.id));
    const auto events = log->of(waiting.id);
    EXPECT_THAT(kinds(events), ElementsAre(Kind::Queued, Kind::Failed));
    EXPECT_EQ(testsupport::outcomeOf(events.back().failure), "cancelled");
    release.open();
    EXPECT_EQ(holding.response.get().getStatusCode(), 200);
}

// What the observer does costs the requests nothing: not its exceptions, not its slowness.
TEST(RequestObserver, AnObserverThatThrowsOrStallsHoldsNoRequestBack) {
    ScriptedHttpServer server;
    testsupport::Gate release;
    std::mutex mutex;
    std::condition_variable changed;
    int told = 0;
    auto stalling = RequestObserver::fromFunction([&](const RequestEvent&) {
        bool firstEvent = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            firstEvent = told++ == 0;
        }
        changed.notify_all();
        if (firstEvent) {
            release.pass(60s);
        }
        throw std::runtime_error("observer failure");
    });
    CurlHttpClient client(ClientConfiguration().setRequestObserver(stalling));
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/"))).getStatusCode(),
                  200);
        EXPECT_EQ(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")))
                      .response.get()
                      .getStatusCode(),
                  200);
    }
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_EQ(told, 1) << "the observer is still held at its first event";
    release.open();
    // Every event is told, each throwing, after the first one returned.
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return told == 40 * 6; })) << told;
}

// The last owner of a client lets go on the observer's thread: the teardown finishes on
// another thread and every thread of the client ends.
TEST(RequestObserver, TheClientMayBeReleasedByItsObserver) {
    ScriptedHttpServer server;
    const std::size_t threadsBefore = testsupport::baselineThreadCount();
    std::promise<void> released;
    {
        auto holder = std::make_shared<std::shared_ptr<CurlHttpClient>>();
        auto observer =
            RequestObserver::fromFunction([holder, &released](const RequestEvent& event) {
                if (event.kind == Kind::Finished && *holder) {
                    holder->reset();
                    released.set_value();
                }
            });
        *holder =
            std::make_shared<CurlHttpClient>(ClientConfiguration().setRequestObserver(observer));
        (*holder)->makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/"))).response.get();
    }
    ASSERT_EQ(released.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(testsupport::waitForThreadCount(threadsBefore, 30s));
}

}  // namespace
