// A client's cookie store: off by default, shared by the client's handles, never by two
// clients, loaded from and saved to a Netscape cookie file.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;
using testsupport::TempDirectory;

// /set/<name>=<value> sets that cookie (Path=/), /drop/<name> deletes it, anything else answers
// with the Cookie header it received ("-" for none).
void cookieServer(const ReceivedRequest& request, Responder& out) {
    if (request.target.rfind("/set/", 0) == 0) {
        out.respond(200, "OK", {{"Set-Cookie", request.target.substr(5) + "; Path=/"}});
    } else if (request.target.rfind("/persist/", 0) == 0) {
        out.respond(200, "OK",
                    {{"Set-Cookie", request.target.substr(9) + "; Path=/; Max-Age=3600"}});
    } else if (request.target.rfind("/drop/", 0) == 0) {
        out.respond(200, "OK", {{"Set-Cookie", request.target.substr(6) + "=; Path=/; Max-Age=0"}});
    } else {
        out.respond(200, "OK", {},
                    request.headers.has("Cookie") ? request.headers.value("Cookie") : "-");
    }
}

std::string get(const HttpClient& client, const std::string& url) {
    return client.makeRequest(HttpRequest(HttpMethod::GET, url)).getBodyAsString();
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CookieStore, OffByDefault) {
    ScriptedHttpServer server(cookieServer);
    CurlHttpClient client{ClientConfiguration()};
    get(client, server.url("/set/a=1"));
    EXPECT_EQ(get(client, server.url("/check")), "-");
    EXPECT_FALSE(client.getClientConfiguration().keepsCookies());
    EXPECT_NO_THROW(client.saveCookies());
}

// A cookie set by a response on one handle is sent by the next request on another: the
// handles share the jar through the client's share object.
TEST(CookieStore, KeptBetweenRequestsOnDifferentHandles) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedHttpServer server([released](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/hold") {
            released.wait_for(std::chrono::seconds(20));
        }
        cookieServer(request, out);
    });
    ClientConfiguration configuration;
    configuration.setKeepCookies(true).setMaxThreads(1).setMaxRequestsPerThread(2);
    CurlHttpClient client(configuration);

    // The held request keeps one handle busy, so the cookie is set on the other ...
    AsyncResponse held = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/hold")));
    ASSERT_TRUE(server.waitForRequests(1));
    get(client, server.url("/set/session=abc"));
    // ... which then goes back to the pool before the held one, so that the most recently
    // returned handle, lent next, is the one that did not see the cookie arrive.
    release.set_value();
    EXPECT_EQ(held.response.get().getBodyAsString(), "-");
    EXPECT_EQ(get(client, server.url("/check")), "session=abc");

    const std::vector<ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The handle that received the cookie keeps its connection alive: a request on it would
    // have used that connection again.
    EXPECT_NE(requests[1].connectionIndex, requests[2].connectionIndex);

    // Asynchronous requests read the same jar, and a deleted cookie is gone for all.
    EXPECT_EQ(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/a")))
                  .response.get()
                  .getBodyAsString(),
              "session=abc");
    get(client, server.url("/drop/session"));
    EXPECT_EQ(get(client, server.url("/check")), "-");
}

TEST(CookieStore, TwoClientsNeverShare) {
    ScriptedHttpServer server(cookieServer);
    ClientConfiguration keeping;
    keeping.setKeepCookies(true);
    CurlHttpClient first(keeping);
    CurlHttpClient second(keeping);
    CurlHttpClient without{ClientConfiguration()};
    get(first, server.url("/set/owner=first"));
    get(second, server.url("/set/owner=second"));
    EXPECT_EQ(get(first, server.url("/check")), "owner=first");
    EXPECT_EQ(get(second, server.url("/check")), "owner=second");
    EXPECT_EQ(get(without, server.url("/check")), "-");
}

// The store is the client's: a later configuration, or a request's own, changes nothing.
TEST(CookieStore, DecidedWhenTheClientIsMade) {
    ScriptedHttpServer server(cookieServer);
    ClientConfiguration keeping;
    keeping.setKeepCookies(true);
    CurlHttpClient client(keeping);
    get(client, server.url("/set/a=1"));
    client.setClientConfiguration(ClientConfiguration());
    EXPECT_TRUE(client.getClientConfiguration().keepsCookies());
    HttpRequest own(HttpMethod::GET, server.url("/check"));
    own.setClientConfiguration(ClientConfiguration());
    EXPECT_EQ(client.makeRequest(std::move(own)).getBodyAsString(), "a=1");

    CurlHttpClient plain{ClientConfiguration()};
    plain.setClientConfiguration(keeping);
    get(plain, server.url("/set/b=2"));
    EXPECT_EQ(get(plain, server.url("/check")), "-");
}

TEST(CookieStore, WrittenToTheJarAndLoadedByTheNextClient) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-jar");
    const std::filesystem::path jar = directory.path() / "cookies.txt";
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(jar.string());
    EXPECT_TRUE(configuration.keepsCookies());
    {
        CurlHttpClient client(configuration);
        get(client, server.url("/set/session=abc"));
        get(client, server.url("/persist/kept=yes"));
        client.saveCookies();
        const std::string saved = readFile(jar);
        EXPECT_EQ(saved.rfind("# Netscape HTTP Cookie File\n", 0), 0u) << saved;
        EXPECT_NE(saved.find("\tFALSE\t0\tsession\tabc"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\tkept\tyes"), std::string::npos) << saved;
        struct stat status {};
        ASSERT_EQ(::stat(jar.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        // Changes after the explicit save reach the file when the client goes.
        get(client, server.url("/drop/session"));
        get(client, server.url("/set/late=1"));
    }
    const std::string atExit = readFile(jar);
    EXPECT_EQ(atExit.find("\tsession\t"), std::string::npos) << atExit;
    EXPECT_NE(atExit.find("\tlate\t1"), std::string::npos) << atExit;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left beside it

    CurlHttpClient next(configuration);
    const std::string sent = get(next, server.url("/check"));
    EXPECT_NE(sent.find("kept=yes"), std::string::npos) << sent;
    EXPECT_NE(sent.find("late=1"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("session"), std::string::npos) << sent;
}

TEST(CookieStore, AJarThatCannotBeWrittenIsReported) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-jar");
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8((directory.path() / "missing" / "cookies.txt").string());
    CurlHttpClient client(configuration);  // nothing to load yet
    get(client, server.url("/set/a=1"));
    EXPECT_THROW(client.saveCookies(), std::runtime_error);
}

TEST(CookieStore, AnUnreadableJarIsRefused) {
    TempDirectory directory("cookie-jar");
    ClientConfiguration configuration;
    // A directory exists but cannot be read as a file.
    configuration.setCookieFileUtf8(directory.path().string());
    EXPECT_THROW(CurlHttpClient{configuration}, std::invalid_argument);
}

}  // namespace
