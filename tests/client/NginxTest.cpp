// Against a real server: HTTP/2 over TLS, redirects on it, and bodies without framing headers.
#include "curl/async/IOExecutorPool.hpp"
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/RequestObserver.hpp>

#include <testsupport/NginxFixture.hpp>
#include <testsupport/NginxSuite.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TestPki.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::NginxFixture;

// Passes its own type to the base template, so this suite has an instantiation of NginxSuite
// separate from that of other suites. The nginx member used by the tests comes from that base.
class NginxTest : public testsupport::NginxSuite<NginxTest> {
protected:
    // Starts from the defaults and changes only the CA file. Without it the system trust store
    // would decide, and it does not know the test CA. The path is converted because the setter
    // takes UTF-16.
    static ClientConfiguration trustingTheTestCa() {
        ClientConfiguration configuration;
        configuration.setCertificateFile(
            fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
        return configuration;
    }
};

TEST_F(NginxTest, Http2IsNegotiatedOverTls) {
    CurlHttpClient client(trustingTheTestCa());
    HttpResponse response =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpsUrl("/protocol")));
    EXPECT_EQ(response.getStatusCode(), 200);
    // The server reports the protocol and scheme it saw, so the check does not rest on what the
    // client believes it negotiated.
    EXPECT_EQ(response.getBodyAsString(), "HTTP/2.0 https");
}

// Requests started together to a new HTTP/2 origin wait for its first connection and share it
// as streams, on one I/O thread, however many threads and handles the client has. (Without the
// wait each would open a connection of its own; over HTTP/1.1 they still do, see below.)
TEST_F(NginxTest, Http2RequestsStartedTogetherShareOneConnection) {
    CurlHttpClient client(trustingTheTestCa());
    std::vector<AsyncResponse> pending;
    for (int i = 0; i < 24; ++i) {
        pending.push_back(
            client.makeAsyncRequest(HttpRequest(HttpMethod::GET, nginx->httpsUrl("/connection"))));
    }
    std::set<std::string> connections;
    for (AsyncResponse& response : pending) {
        const std::string body = response.response.get().getBodyAsString();
        connections.insert(body.substr(0, body.find(' ')));
    }
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(client.ioExecutors().executorCount(), 1u);
}

// Against an HTTPS server without HTTP/2, requests started together run together, each on a
// connection of its own (the server answers only once all of them have arrived), once the
// client has seen the origin answer over HTTP/1.1: libcurl 8.x would hold every waiter for
// another request's connection until its first response.
TEST(RequestsStartedTogether, RunTogetherAgainstAnHttp1OnlyTlsServer) {
    constexpr int together = 6;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    testsupport::ScriptedHttpServer::Options tls;
    tls.tls = testsupport::TlsServerOptions{
        testsupport::TestPki::shared().identity(testsupport::ServerCertificate::Valid)};
    testsupport::ScriptedHttpServer server(
        tls, [&](const testsupport::ReceivedRequest&, testsupport::Responder& out) {
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            arrived.notify_all();
            const bool all = arrived.wait_for(lock, std::chrono::seconds(20),
                                              [&] { return waiting >= together; });
            out.respond(200, "OK", {}, all ? "together" : "alone");
        });
    ClientConfiguration configuration;
    configuration.setCertificateFile(
        fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
    CurlHttpClient client(configuration);
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = together - 1;  // the first request is answered at once
    }
    ASSERT_EQ(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/")))
                  .response.get()
                  .getBodyAsString(),
              "together");
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = 0;
    }
    std::vector<AsyncResponse> pending;
    for (int i = 0; i < together; ++i) {
        pending.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/"))));
    }
    for (AsyncResponse& response : pending) {
        EXPECT_EQ(response.response.get().getBodyAsString(), "together");
    }
    // The first connection is taken again, and one more opened for each of the others.
    EXPECT_EQ(server.connectionCount(), static_cast<std::size_t>(together));
}

// The observer's view of HTTP/2: ALPN's choice on the connection, the response's version,
// and the second request as a stream of the first one's connection.
TEST_F(NginxTest, AnObserverSeesHttp2NegotiatedAndTheConnectionReused) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RequestEvent> events;
    ClientConfiguration configuration = trustingTheTestCa();
    configuration.setRequestObserver(RequestObserver::fromFunction([&](const RequestEvent& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        changed.notify_all();
    }));
    CurlHttpClient client(configuration);
    for (int i = 0; i < 2; ++i) {
        client.makeAsyncRequest(HttpRequest(HttpMethod::GET, nginx->httpsUrl("/protocol")))
            .response.get();
    }
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return std::count_if(events.begin(), events.end(), [](const RequestEvent& event) {
                   return event.kind == RequestEventKind::Finished;
               }) == 2;
    }));
    std::vector<RequestEvent> connected;
    std::vector<RequestEvent> firstBytes;
    int handshakes = 0;
    for (const RequestEvent& event : events) {
        if (event.kind == RequestEventKind::Connected) {
            connected.push_back(event);
        } else if (event.kind == RequestEventKind::FirstByte) {
            firstBytes.push_back(event);
        } else if (event.kind == RequestEventKind::TlsDone) {
            ++handshakes;
        }
    }
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_FALSE(connected[0].reusedConnection);
    EXPECT_TRUE(connected[1].reusedConnection);
    EXPECT_EQ(handshakes, 1);
    for (const RequestEvent& event : connected) {
        EXPECT_EQ(event.httpVersion, HttpVersion::Http2);
    }
    for (const RequestEvent& event : firstBytes) {
        EXPECT_EQ(event.httpVersion, HttpVersion::Http2);
        EXPECT_EQ(event.statusCode, 200);
    }
}

// The path asks for two 302 answers before /echo, so three response heads arrive in all. One
// Server header and no Location show that the first two heads were dropped. The reason phrase is
// empty because HTTP/2 does not carry one.
TEST_F(NginxTest, RedirectedHttp2ResponseKeepsOnlyTheLastHead) {
    CurlHttpClient client(trustingTheTestCa());
    HttpResponse response =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpsUrl("/redirect/302/2")));

    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getReasonPhrase(), "");
    EXPECT_FALSE(response.getHeaders().hasHeader("Location"));
    EXPECT_EQ(response.getHeaders().getAll("Server").size(), 1u);
    EXPECT_EQ(response.getTransactionReport().getRedirectCount(), 2);
    EXPECT_EQ(response.getTransactionReport().getEffectiveURL().toAsciiString(),
              nginx->httpsUrl("/echo"));
}

TEST_F(NginxTest, UnframedBodyKeepsTheConnectionUsable) {
    ClientConfiguration oneHandle;
    // One thread with one request leaves a single handle, so the three requests run one after
    // another and can share a connection.
    oneHandle.setMaxThreads(1).setMaxRequestsPerThread(1);
    CurlHttpClient client(oneHandle);

    // The answer is the connection's number, a blank and the count of requests on it. With "7 1"
    // here, the last check expects "7 3": a new connection would change the 7, and a body executed
    // as a request would make the count 4.
    const std::string connection =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/connection")))
            .getBodyAsString();
    // No Content-Length is given and the body is itself a complete GET request, so nginx would run
    // it if it arrived outside any framing.
    HttpRequest post(HttpMethod::POST, nginx->httpUrl("/echo"));
    post.setRequestBody(
        std::make_unique<std::istringstream>("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    HttpResponse posted = client.makeRequest(std::move(post));
    EXPECT_EQ(posted.getStatusCode(), 200);

    HttpResponse after =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/connection")));
    EXPECT_EQ(after.getStatusCode(), 200);
    // Same connection, third request on it: the body was not read as a request of its own.
    const std::string number = connection.substr(0, connection.find(' '));
    EXPECT_EQ(after.getBodyAsString(), number + " 3");
}

TEST_F(NginxTest, LargeDownloadArrivesWhole) {
    CurlHttpClient client{ClientConfiguration()};
    HttpResponse response =
        client.makeRequest(HttpRequest(HttpMethod::GET, nginx->httpUrl("/files/1m.bin")));
    // Compares all 1048576 bytes with generated content. libcurl hands over a body of this size in
    // many pieces, so a lost, repeated or reordered piece would show.
    EXPECT_EQ(response.getBodyAsString(), NginxFixture::expectedContent(1024 * 1024));
}

}  // namespace
