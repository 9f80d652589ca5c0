// Servers that answer too slowly or not at all: the transfer time-out, the idle guard and the
// connect time-out end the request, and a slow but steady download is left alone.
#include "FaultSupport.hpp"

#include <foundation/httpclient_core/FailureCode.hpp>

#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace reliability {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

ScriptedHttpServer::Handler slowServer() {
    return withOk([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/silent") {
            out.stall();
        } else if (request.target == "/trickle") {
            // 5 bytes a second, far below the idle speed the tests set.
            out.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            out.trickle(std::string(1000, 't'), 1, milliseconds(200));
        } else if (request.target == "/steady") {
            // About 40 KiB a second for two and a half seconds.
            out.send("HTTP/1.1 200 OK\r\nContent-Length: 102400\r\n\r\n");
            out.trickle(std::string(102400, 's'), 4096, milliseconds(100));
        }
    });
}

// Only the idle guard can end a transfer of this client: there is no transfer time-out.
ClientConfiguration withIdleGuard() {
    ClientConfiguration configuration = oneHandle();
    configuration.setIdleSpeed(1000).setIdleTimeout(seconds(1)).setTransferTimeout(seconds(0));
    return configuration;
}

TEST(TimeoutFault, ServerThatNeverAnswersHitsTheTransferTimeOut) {
    ScriptedHttpServer server(slowServer());
    curl::CurlHttpClient client(oneHandle());

    HttpRequest request(HttpMethod::GET, server.url("/silent"));
    request.setClientConfiguration(oneHandle().setTransferTimeout(milliseconds(300)));
    try {
        client.makeRequest(std::move(request));
        ADD_FAILURE() << "no time-out";
    } catch (const HttpRequestTimeoutException& e) {
        // The fixed text, and libcurl's own words and code beside it, as any other failure has.
        EXPECT_STREQ(e.what(), "HTTP request timed out");
        const std::string detail = e.detail();
        EXPECT_EQ(detail.rfind("Timeout was reached. Operation timed out after ", 0), 0u) << detail;
        EXPECT_EQ(failureCodeOf(e).value_or(FailureCode{}).value, 28) << detail;
    }

    expectCleanHandle(client, server.url("/ok"));
}

TEST(TimeoutFault, IdleGuardEndsATrickle) {
    ScriptedHttpServer server(slowServer());
    curl::CurlHttpClient client(withIdleGuard());

    // The whole trickle would take 200 s.
    EXPECT_THROW(client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/trickle"))),
                 HttpRequestTimeoutException);

    expectCleanHandle(client, server.url("/ok"));
}

TEST(TimeoutFault, IdleGuardLeavesASlowSteadyDownloadAlone) {
    ScriptedHttpServer server(slowServer());
    curl::CurlHttpClient client(withIdleGuard());

    const HttpResponse response =
        client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/steady")));
    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getBodyAsString(), std::string(102400, 's'));
}

// A listening socket whose accept queue is full and never served: the kernel then drops
// further connection attempts, so a connect to it never completes.
class FullBacklog {
public:
    FullBacklog() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        address_ = address;
        // Connect until one attempt stays pending: that one shows the queue is full.
        for (int i = 0; i < 64 && !full_; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_) == 0) {
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            full_ = ::poll(&p, 1, 200) == 0;
        }
    }
    ~FullBacklog() {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    bool full() const noexcept { return full_; }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + "/";
    }

private:
    int listener_;
    sockaddr_in address_{};
    std::vector<int> fillers_;
    bool full_ = false;
};

TEST(TimeoutFault, ConnectThatNeverCompletesHitsTheConnectTimeOut) {
    FullBacklog backlog;
    if (!backlog.full()) {
        GTEST_SKIP() << "this kernel completes connects to a full accept queue";
    }
    ScriptedHttpServer server(slowServer());
    curl::CurlHttpClient client(oneHandle());

    HttpRequest request(HttpMethod::GET, backlog.url());
    // Only the connect time-out can end it: no transfer time-out, and no idle guard for
    // longer than the test runs.
    request.setClientConfiguration(
        oneHandle().setConnectTimeout(milliseconds(500)).setTransferTimeout(seconds(0)));
    EXPECT_THROW(client.makeRequest(std::move(request)), HttpRequestTimeoutException);

    expectCleanHandle(client, server.url("/ok"));
}

}  // namespace
}  // namespace reliability
