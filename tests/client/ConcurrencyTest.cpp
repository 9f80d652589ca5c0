// Many threads on one client: every request succeeds and the pool never exceeds its maximum.
#include "curl/client/CurlHttpClient.hpp"
#include "curl/common/RunningLibcurl.hpp"

#include <fl/filesystem/detail/PathConversion.hpp>

#include <testsupport/Gate.hpp>
#include <testsupport/Sanitized.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::runTogether;
using testsupport::ScriptedHttpServer;

TEST(SyncConcurrency, SixteenThreadsShareEightHandles) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.target);
    });
    ClientConfiguration configuration;
    configuration.setMaxThreads(2).setMaxRequestsPerThread(4);
    CurlHttpClient client(configuration);

    constexpr int threads = 16;
    constexpr int perThread = testsupport::SANITIZED ? 50 : 200;
    std::atomic<int> succeeded{0};
    runTogether(threads, [&](int t) {
        for (int i = 0; i < perThread; ++i) {
            // "localhost" exercises the DNS cache that the handles of a client share.
            const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
            HttpResponse response =
                client.makeRequest(HttpRequest(HttpMethod::GET, server.localhostUrl(path)));
            if (response.getStatusCode() == 200 && response.getBodyAsString() == path) {
                ++succeeded;
            }
            if (i % 50 == 0) {
                client.setClientConfiguration(
                    ClientConfiguration(configuration).setMaxRedirects(5 + i % 3));
            }
        }
    });
    EXPECT_EQ(succeeded.load(), threads * perThread);
    EXPECT_LE(client.handlePool().createdCount(), 8u);
    EXPECT_LE(server.connectionCount(), 8u * 2);
}

// Handles that run at once on new connections to one server resume a TLS session another handle
// made, where the running libcurl keeps shared sessions safe across threads (OpenSSL, from
// 8.10); before, each handle keeps its own and makes a full handshake.
TEST(TlsSessionConcurrency, NewConnectionsResumeASharedSessionWhereThatIsSafe) {
    constexpr int threads = 8;
    testsupport::Gate allArrived;
    std::atomic<int> arrived{0};
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions{
        testsupport::TestPki::shared().identity(testsupport::ServerCertificate::Valid)};
    ScriptedHttpServer server(options, [&](const ReceivedRequest& request, Responder& out) {
        // Held until every thread's request is in, so that each runs on a handle of its own.
        if (request.target != "/first" && ++arrived == threads) {
            allArrived.open();
        }
        if (request.target != "/first") {
            allArrived.pass();
        }
        out.respond(200, "OK", {}, "ok");
    });
    ClientConfiguration configuration;
    configuration.setMaxThreads(1).setMaxRequestsPerThread(threads).setCertificateFile(
        fl::filesystem::detail::from_utf8(testsupport::TestPki::shared().caFile().string()));
    CurlHttpClient client(configuration);
    ASSERT_EQ(
        client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/first"))).getStatusCode(),
        200);

    std::atomic<int> succeeded{0};
    runTogether(threads, [&](int t) {
        const auto response = client.makeRequest(
            HttpRequest(HttpMethod::GET, server.url("/together/" + std::to_string(t))));
        succeeded += response.getStatusCode() == 200 ? 1 : 0;
    });
    ASSERT_EQ(succeeded.load(), threads);

    // One connection per thread: the first one's, taken again, and seven new ones.
    std::set<std::size_t> resumed;
    std::set<std::size_t> made;
    for (const ReceivedRequest& request : server.requests()) {
        if (request.connectionIndex != 0) {
            made.insert(request.connectionIndex);
            if (request.tlsSessionResumed) {
                resumed.insert(request.connectionIndex);
            }
        }
    }
    ASSERT_EQ(made.size(), static_cast<std::size_t>(threads - 1));
    if (curl::RunningLibcurl::get().sharesTlsSessionsSafely()) {
        // As many as the tickets the first handshake left: libcurl uses a TLS 1.3 ticket once.
        EXPECT_FALSE(resumed.empty()) << "every new connection made a full handshake";
    } else {
        EXPECT_TRUE(resumed.empty()) << "a session was shared where that races";
    }
}

// The cookie setting changes while requests run on every handle: each request completes, and
// once the last change (cookies off) has returned, no request sends a cookie.
TEST(CookieConcurrency, TheSettingChangesWhileRequestsRun) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        // "/set/t1=4" is answered with the cookie "t1=4; Path=/". Any other target returns the
        // received Cookie header as the body, or "-" if there was none.
        if (request.target.rfind("/set/", 0) == 0) {
            out.respond(200, "OK", {{"Set-Cookie", request.target.substr(5) + "; Path=/"}});
        } else {
            out.respond(200, "OK", {},
                        request.headers.has("Cookie") ? request.headers.value("Cookie") : "-");
        }
    });
    // Declared before the client and so destroyed after it: the directory still exists while the
    // client shuts down.
    testsupport::TempDirectory directory("cookie-concurrency");
    ClientConfiguration configuration;
    // Four handles for six workers, so that requests compete for handles during the changes.
    configuration.setMaxThreads(2).setMaxRequestsPerThread(2);
    CurlHttpClient client(configuration);

    constexpr int threads = 6;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int perThread = 10;
#else
    constexpr int perThread = 40;
#endif
    std::promise<void> go;
    // All threads wait on this future, so the changes begin together with the requests and not
    // after some workers are done.
    std::shared_future<void> start = go.get_future().share();
    std::atomic<int> completed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.wait();
            for (int i = 0; i < perThread; ++i) {
                const std::string target = "/set/t" + std::to_string(t) + "=" + std::to_string(i);
                // Alternates between the two ways of sending. The asynchronous response is awaited
                // at once, so each worker has one request running at a time.
                if (i % 2 == 0) {
                    client.makeRequest(HttpRequest(HttpMethod::GET, server.url(target)));
                } else {
                    client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url(target)))
                        .response.get();
                }
                ++completed;
            }
        });
    }
    std::thread changer([&] {
        start.wait();
        // Keeps changing the setting until the last worker request has been counted, so changes
        // overlap with requests for the whole run.
        for (int i = 0; completed.load() < threads * perThread; ++i) {
            ClientConfiguration next = client.getClientConfiguration();
            // Cycles through three modes: cookies kept in memory (i = 0), kept with a file (i =
            // 1), and off (i = 2). In the file mode, i = 1 uses "jar1", and i = 4 uses "jar0" and
            // also discards session cookies.
            next.setKeepCookies(i % 3 == 0)
                .setCookieFileUtf8(
                    i % 3 == 1 ? (directory.path() / ("jar" + std::to_string(i % 2))).string()
                               : std::string())
                .setDiscardSessionCookies(i % 3 == 1 && i % 2 == 0);
            client.setClientConfiguration(next);
            // The save rounds 0, 4 and 8 fall into different modes, so saving is also called when
            // no cookie file is set.
            if (i % 4 == 0) {
                client.saveCookies();
            }
        }
        // Clears all three cookie settings, whichever mode the loop ended in. The join below makes
        // sure that this change has returned before the final requests are sent.
        ClientConfiguration off = client.getClientConfiguration();
        off.setKeepCookies(false).setCookieFile(std::u16string()).setDiscardSessionCookies(false);
        client.setClientConfiguration(off);
    });
    go.set_value();
    for (auto& worker : workers) {
        worker.join();
    }
    changer.join();
    EXPECT_EQ(completed.load(), threads * perThread);
    std::vector<AsyncResponse> after;
    // Each asynchronous request is left running while a synchronous one follows, so the check can
    // reach several handles. One that still had cookies from before would answer with something
    // other than "-".
    for (int i = 0; i < 4; ++i) {
        after.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/c"))));
        EXPECT_EQ(
            client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/c"))).getBodyAsString(),
            "-");
    }
    for (auto& response : after) {
        EXPECT_EQ(response.response.get().getBodyAsString(), "-");
    }
}

}  // namespace

// Threads on one client that keeps cookies: each sets its own cookie again and again, sync and
// async, while others read the jar and save it, all through the share's cookie lock. Each
// request sees its own thread's latest value.
TEST(CookieConcurrency, HandlesFillAndReadOneJarAtOnce) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target.rfind("/set/", 0) == 0) {
            out.respond(200, "OK", {{"Set-Cookie", request.target.substr(5) + "; Path=/"}});
        } else {
            out.respond(200, "OK", {}, request.headers.value("Cookie"));
        }
    });
    testsupport::TempDirectory directory("cookie-concurrency");
    ClientConfiguration configuration;
    configuration.setMaxThreads(2).setMaxRequestsPerThread(4).setCookieFileUtf8(
        (directory.path() / "cookies.txt").string());
    CurlHttpClient client(configuration);

    constexpr int threads = 8;
    constexpr int perThread = testsupport::SANITIZED ? 15 : 60;
    std::atomic<int> consistent{0};
    runTogether(threads, [&](int t) {
        const std::string name = "t" + std::to_string(t);
        for (int i = 0; i < perThread; ++i) {
            const std::string pair = name + "=" + std::to_string(i);
            if (i % 2 == 0) {
                client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/set/" + pair)));
            } else {
                client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/set/" + pair)))
                    .response.get();
            }
            const std::string cookies =
                client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/read")))
                    .getBodyAsString();
            if (("; " + cookies + ";").find("; " + pair + ";") != std::string::npos) {
                ++consistent;
            }
            if (i % 10 == 0) {
                client.saveCookies();
            }
        }
    });
    EXPECT_EQ(consistent.load(), threads * perThread);
}
