// Bytes a kept-alive connection received while it was idle are no answer to the next
// request: that request goes out on a fresh connection and gets its own response.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/transfer/IdleConnectionGuard.hpp"

#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

struct UnsolicitedCase {
    const char* name;
    std::string bytes;  // sent on the idle connection
    bool thenClose;
};

// Synchronous requests run on an easy handle of their own, asynchronous ones on a multi handle
// whose connections all its transfers share.
class IdleConnection : public ::testing::TestWithParam<std::tuple<UnsolicitedCase, bool>> {
protected:
    static HttpResponse get(CurlHttpClient& client, const std::string& url, bool async) {
        HttpRequest request(HttpMethod::GET, url);
        if (!async) {
            return client.makeRequest(std::move(request));
        }
        std::future<HttpResponse> response = client.makeAsyncRequest(std::move(request)).response;
        if (response.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            throw std::runtime_error("no response within 30 s");
        }
        return response.get();
    }
};

TEST_P(IdleConnection, UnsolicitedBytesAreNotTakenAsTheNextAnswer) {
    const UnsolicitedCase& c = std::get<0>(GetParam());
    const bool async = std::get<1>(GetParam());
    std::promise<void> firstDone;
    std::promise<void> sent;
    std::shared_future<void> firstDoneFuture = firstDone.get_future().share();
    ScriptedHttpServer server([&](const ReceivedRequest& request, Responder& out) {
        if (request.target != "/first") {
            out.respond(200, "OK", {}, "real");
            return;
        }
        out.respond(200, "OK", {}, "first");
        // Only once the client is done with the first answer, so the bytes wait in its
        // socket while the connection is idle in its cache.
        if (firstDoneFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            out.send(c.bytes);
        }
        if (c.thenClose) {
            out.closeConnection();
        }
        sent.set_value();
    });
    ClientConfiguration oneHandle;
    oneHandle.setMaxThreads(1).setMaxRequestsPerThread(1);
    CurlHttpClient client(oneHandle);

    EXPECT_EQ(get(client, server.url("/first"), async).getBodyAsString(), "first");
    firstDone.set_value();
    ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    HttpResponse second = get(client, server.url("/second"), async);

    EXPECT_EQ(second.getStatusCode(), 200);
    EXPECT_EQ(second.getBodyAsString(), "real");
    EXPECT_EQ(server.connectionCount(), 2u);
    // The next request after that one goes out on the fresh connection.
    EXPECT_EQ(get(client, server.url("/third"), async).getBodyAsString(), "real");
    EXPECT_EQ(server.connectionCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    IdleConnectionGuard, IdleConnection,
    ::testing::Combine(
        ::testing::Values(UnsolicitedCase{"ForgedAnswer",
                                          "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nFORGED",
                                          false},
                          UnsolicitedCase{"LateRequestTimeout",
                                          "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                          "Content-Length: 0\r\n\r\n",
                                          true},
                          UnsolicitedCase{"StrayByte", "x", false}),
        ::testing::Bool()),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) +
               (std::get<1>(test.param) ? "Async" : "Sync");
    });

// A socket connected to a listener on loopback, closed with the object.
class LoopbackConnection {
public:
    LoopbackConnection() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(::bind(listener_, raw, length), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        EXPECT_EQ(::getsockname(listener_, raw, &length), 0);
        peerPort = ntohs(address.sin_port);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, raw, length), 0);
        EXPECT_EQ(::getsockname(fd, raw, &length), 0);
        localPort = ntohs(address.sin_port);
    }
    ~LoopbackConnection() {
        ::close(fd);
        ::close(listener_);
    }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    int fd = -1;
    int localPort = 0;
    int peerPort = 0;

private:
    int listener_ = -1;
};

// The table finds a socket by the two ends libcurl names, whether it connected before or after
// it was noted, tells two connections apart, and forgets a socket once it is closed.
TEST(OpenSockets, FindsASocketByItsEndsUntilItIsRemoved) {
    curl::OpenSockets sockets;
    LoopbackConnection first;
    sockets.add(first.fd);
    EXPECT_EQ(sockets.find("127.0.0.1", first.localPort, "127.0.0.1", first.peerPort), first.fd);
    LoopbackConnection second;
    sockets.add(second.fd);
    EXPECT_EQ(sockets.find("127.0.0.1", second.localPort, "127.0.0.1", second.peerPort), second.fd);
    EXPECT_EQ(sockets.find("127.0.0.1", first.localPort, "127.0.0.1", first.peerPort), first.fd);
    // Ends that match no socket, or no address at all.
    EXPECT_EQ(sockets.find("127.0.0.1", first.localPort, "127.0.0.1", second.peerPort), -1);
    EXPECT_EQ(sockets.find("127.0.0.2", first.localPort, "127.0.0.1", first.peerPort), -1);
    EXPECT_EQ(sockets.find("localhost", first.localPort, "127.0.0.1", first.peerPort), -1);
    sockets.remove(first.fd);
    EXPECT_EQ(sockets.find("127.0.0.1", first.localPort, "127.0.0.1", first.peerPort), -1);
    EXPECT_EQ(sockets.find("127.0.0.1", second.localPort, "127.0.0.1", second.peerPort), second.fd);
    // A descriptor noted again (a new socket under a closed one's number) has new ends.
    sockets.add(second.fd);
    EXPECT_EQ(sockets.find("127.0.0.1", second.localPort, "127.0.0.1", second.peerPort), second.fd);
    sockets.remove(second.fd);
    sockets.remove(second.fd);
    EXPECT_EQ(sockets.find("127.0.0.1", second.localPort, "127.0.0.1", second.peerPort), -1);
}

}  // namespace
