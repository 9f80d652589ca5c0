// What hosts write every day, against a scripted loopback server: query parameters from
// arbitrary text, a lambda as completion handler, waiting for many asynchronous requests, and a
// progress callback with state of its own.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/AsyncOutcome.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Sends the request target back as the body, so a test can read from the response exactly what
// reached the server, with its percent-encoding intact.
ScriptedHttpServer::Handler echoTarget() {
    return [](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {{"Content-Type", "text/plain"}}, request.target);
    };
}

// The value of one query parameter of a request target, decoded as a server decodes it.
std::string queryValue(const std::string& target, const std::string& name) {
    // A target without '?' makes find() return npos, and npos + 1 wraps to 0, so the whole target
    // is then searched as if it were the query.
    const std::string query = target.substr(target.find('?') + 1);
    // For "q=a&page=2" the pairs start at 0 and 4; the last one ends at the size, 10, so start
    // becomes 11 and the loop stops.
    for (std::size_t start = 0; start <= query.size();) {
        // The last pair has no '&' after it; min() turns the npos from find() into the end of the
        // query.
        const auto end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        // The '=' is part of the match, so looking for "q" does not stop at a parameter such as
        // "qx=1".
        if (pair.rfind(name + "=", 0) == 0) {
            const std::string encoded = pair.substr(name.size() + 1);
            int length = 0;
            char* decoded = curl_easy_unescape(nullptr, encoded.data(),
                                               static_cast<int>(encoded.size()), &length);
            // Built from the length libcurl reports rather than up to the first zero byte, so a
            // decoded %00 would stay in the value. The buffer belongs to libcurl and is released
            // with curl_free() once copied.
            std::string value(decoded, static_cast<std::size_t>(length));
            curl_free(decoded);
            return value;
        }
        start = end + 1;
    }
    // Differs from the empty string, which is what a parameter present without a value, "q=",
    // gives.
    return "<absent>";
}

TEST(QueryParameters, ArriveEncodedAndDecodeToWhatWasGiven) {
    ScriptedHttpServer server(echoTarget());
    CurlHttpClient client{ClientConfiguration()};
    // Holds the characters that would change the URL's structure if left raw: '&' and '=' would
    // split the pair, '#' would begin a fragment, and '%' would begin an escape.
    const std::string text = "two words & more = 100% #1 /?";
    const URL url = URL(server.url("/search")).withQuery({{"q", text}, {"page", "2"}});

    const HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, url));

    ASSERT_EQ(response.getStatusCode(), 200);
    const std::string target = response.getBodyAsString();
    // A space must arrive as %20 and not '+', because curl_easy_unescape() leaves a '+' as it is.
    // The parameters keep the order in which they were given.
    EXPECT_EQ(target, "/search?q=two%20words%20%26%20more%20%3D%20100%25%20%231%20%2F%3F&page=2");
    EXPECT_EQ(queryValue(target, "q"), text);
    EXPECT_EQ(queryValue(target, "page"), "2");
}

// Refused before anything is sent, on both roads. (The detail between the two separators is
// libcurl's error-buffer text on the synchronous road; this libcurl may leave it empty for a
// malformed URL.)
TEST(QueryParameters, RawSpaceInAUrlIsRefusedBeforeAnythingIsSent) {
    ScriptedHttpServer server(echoTarget());
    CurlHttpClient client{ClientConfiguration()};
    const std::string bad = server.url("/search?q=two words");
    // The fixed beginning of the message: libcurl's text for the code, then the first separator.
    // Detail and ". (CURLcode=3)" follow.
    const std::string start = std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ". ";
    try {
        client.makeRequest(HttpRequest(HttpMethod::GET, bad));
        ADD_FAILURE() << "accepted";
    } catch (const HttpRequestFailedException& e) {
        EXPECT_THAT(e.what(), testing::StartsWith(start));
        EXPECT_THAT(e.what(), testing::EndsWith(". (CURLcode=3)"));
    }
    // Made outside the try block: the refusal has to come through the future, and an exception
    // from this call itself would fail the test.
    AsyncResponse pending = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, bad));
    ASSERT_EQ(pending.response.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    try {
        pending.response.get();
        ADD_FAILURE() << "accepted";
    } catch (const HttpRequestFailedException& e) {
        // The detail is empty here, so the two separators meet and the message ends in ". .
        // (CURLcode=3)".
        EXPECT_EQ(std::string(e.what()), start + ". (CURLcode=3)");
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(CompletionHandlerOnTheWire, LambdaIsCalledOnceWithTheResponse) {
    ScriptedHttpServer server(echoTarget());
    CurlHttpClient client{ClientConfiguration()};
    std::promise<std::string> body;
    auto done = body.get_future();
    int calls = 0;
    client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/lambda")),
                            [&](HttpRequest, HttpResponse response, std::exception_ptr error) {
                                // Counted before the promise is fulfilled, so the test thread,
                                // which reads calls after done.get(), sees this increment without
                                // a lock.
                                ++calls;
                                if (error) {
                                    // Passes a failure on to done.get(), which rethrows it, so the
                                    // test shows the real error instead of running into the
                                    // 30-second limit.
                                    body.set_exception(error);
                                } else {
                                    body.set_value(response.getBodyAsString());
                                }
                            });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), "/lambda");
    EXPECT_EQ(calls, 1);
}

// More requests than the client has handles, with every kind of ending mixed in.
TEST(WaitAllOnTheWire, EveryRequestEndsInItsOwnOutcomeInOrder) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/stall") {
            out.stall();
        } else if (request.target.rfind("/missing", 0) == 0) {
            out.respond(404, "Not Found", {}, "no");
        } else {
            out.respond(200, "OK", {}, request.target);
        }
    });
    testsupport::UnusedPort refused;
    ClientConfiguration configuration;
    configuration.setMaxThreads(2).setMaxRequestsPerThread(2);
    CurlHttpClient client(configuration);

    constexpr int REQUESTS = 24;
    std::vector<AsyncResponse> pending;
    for (int i = 0; i < REQUESTS; ++i) {
        std::string url;
        switch (i % 4) {
            case 0:
                url = server.url("/ok/" + std::to_string(i));
                break;
            case 1:
                url = server.url("/missing/" + std::to_string(i));
                break;
            case 2:
                url = refused.url("/");
                break;
            default:
                url = server.url("/stall");
                break;
        }
        pending.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, url)));
        if (i % 4 == 3) {
            client.cancelAsyncRequest(pending.back().id);
        }
    }
    std::vector<RequestId> ids;
    for (const AsyncResponse& p : pending) {
        ids.push_back(p.id);
    }

    const std::vector<AsyncOutcome> outcomes = waitAll(std::move(pending));

    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(REQUESTS));
    for (int i = 0; i < REQUESTS; ++i) {
        const AsyncOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(outcome.id, ids[static_cast<std::size_t>(i)]);
        switch (i % 4) {
            case 0:
                ASSERT_TRUE(outcome.succeeded());
                EXPECT_EQ(outcome.response.getBodyAsString(), "/ok/" + std::to_string(i));
                break;
            case 1:
                ASSERT_TRUE(outcome.succeeded());  // an HTTP error status is a response
                EXPECT_EQ(outcome.response.getStatusCode(), 404);
                break;
            case 2:
                EXPECT_THROW(std::rethrow_exception(outcome.error), HttpRequestFailedException);
                break;
            default:
                EXPECT_THROW(std::rethrow_exception(outcome.error), HttpRequestCancelledException);
                break;
        }
    }
}

// A progress callback that counts its own calls, as a meter that remembers what it last
// showed does: each call sees the state the previous one left.
TEST(ProgressCallback, KeepsItsStateFromOneCallToTheNext) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        // The announced length must equal the four bytes of "data" sent next, or the client would
        // wait for more or cut the body short.
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
        out.trickle("data", 1, std::chrono::milliseconds(20));
    });
    CurlHttpClient client{ClientConfiguration()};
    std::vector<int> seen;
    HttpRequest request(HttpMethod::GET, server.url("/progress"));
    // The counter lives inside the callback object, and mutable lets it change. If each call
    // worked on a fresh copy, seen would hold 1, 1, 1 instead of 1, 2, 3.
    request.setProgressCallback([calls = 0, &seen](const TransferProgress&) mutable {
        seen.push_back(++calls);
        return ProgressAction::Continue;
    });

    ASSERT_EQ(client.makeRequest(std::move(request)).getBodyAsString(), "data");

    // A single call could not show that state carries over, so at least two are required before
    // the sequence is checked.
    ASSERT_GE(seen.size(), 2u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], static_cast<int>(i + 1));
    }
}

enum class Road { Sync, Async };

HttpResponse send(const CurlHttpClient& client, HttpRequest request, Road road) {
    if (road == Road::Sync) {
        return client.makeRequest(std::move(request));
    }
    AsyncResponse pending = client.makeAsyncRequest(std::move(request));
    if (pending.response.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("the asynchronous request did not end");
    }
    return pending.response.get();
}

class Conveniences : public ::testing::TestWithParam<Road> {};

// A JSON body with its type and a bearer token, as the server receives them, and a header of
// the answer read with a default, on either road.
TEST_P(Conveniences, JsonBodyBearerTokenAndHeaderWithDefaultOnTheWire) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(201, "Created",
                    {{"Location", "/widgets/7"},
                     {"X-Seen-Authorization", request.headers.value("Authorization")},
                     {"X-Seen-Type", request.headers.value("Content-Type")}},
                    request.body);
    });
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest request(HttpMethod::POST, server.url("/widgets"));
    request.setBearerToken("eyJhbGciOiJIUzI1NiJ9.e30.c2ln");
    request.setJsonBody(R"({"name": "widget"})");

    const HttpResponse response = send(client, std::move(request), GetParam());

    ASSERT_EQ(response.getStatusCode(), 201);
    EXPECT_EQ(response.getBodyAsString(), R"({"name": "widget"})");
    const HttpHeaders& headers = response.getHeaders();
    EXPECT_EQ(headers.getHeaderOr("x-seen-authorization", "none"),
              "Bearer eyJhbGciOiJIUzI1NiJ9.e30.c2ln");
    EXPECT_EQ(headers.getHeaderOr("X-Seen-Type", "none"), "application/json");
    EXPECT_EQ(headers.getHeaderOr("location", "/"), "/widgets/7");
    EXPECT_EQ(headers.getHeaderOr("Retry-After", "0"), "0");
    ASSERT_TRUE(server.waitForRequests(1));
    const ReceivedRequest received = server.requests()[0];
    EXPECT_EQ(received.headers.getAll("Authorization").size(), 1u);
    EXPECT_EQ(received.headers.value("Content-Length"), "18");
}

INSTANTIATE_TEST_SUITE_P(Roads, Conveniences, ::testing::Values(Road::Sync, Road::Async),
                         [](const auto& test) {
                             return test.param == Road::Sync ? "Sync" : "Async";
                         });

}  // namespace
