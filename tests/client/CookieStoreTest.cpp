// A client's cookie store: off by default, shared by the client's handles, never by two
// clients, loaded from and saved to a Netscape cookie file, in the order the cookies were made.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/Files.hpp>
#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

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

// A Cookie header's pairs in name order: libcurl orders them by path and age.
std::string sortedPairs(const std::string& header) {
    std::vector<std::string> pairs;
    std::string::size_type begin = 0;
    while (begin <= header.size()) {
        const auto end = std::min(header.find("; ", begin), header.size());
        pairs.push_back(header.substr(begin, end - begin));
        begin = end + 2;
    }
    std::sort(pairs.begin(), pairs.end());
    std::string joined;
    for (const auto& pair : pairs) {
        joined += (joined.empty() ? "" : "; ") + pair;
    }
    return joined;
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
// handles share the client's jar.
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

// Two handles given the same jar change it at once: what each changed reaches the jar, and a
// handle never takes back a cookie that it was given and did not change. The first handle's
// transfer, started with shared=1 and gone=1, ends after the other handle has set shared=2 and
// other=1; its response sets late=1 and deletes gone.
TEST(CookieStore, EachHandlesChangesReachTheJarWithoutUndoingAnothers) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedHttpServer server([released](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/hold") {
            released.wait_for(std::chrono::seconds(20));
            out.respond(200, "OK",
                        {{"Set-Cookie", "late=1; Path=/"},
                         {"Set-Cookie", "gone=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}},
                        request.headers.value("Cookie"));
            return;
        }
        cookieServer(request, out);
    });
    ClientConfiguration configuration;
    configuration.setKeepCookies(true).setMaxThreads(1).setMaxRequestsPerThread(2);
    CurlHttpClient client(configuration);
    get(client, server.url("/set/shared=1"));
    get(client, server.url("/set/gone=1"));

    AsyncResponse held = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/hold")));
    ASSERT_TRUE(server.waitForRequests(3));
    get(client, server.url("/set/shared=2"));  // on the other handle
    get(client, server.url("/set/other=1"));
    release.set_value();
    EXPECT_EQ(sortedPairs(held.response.get().getBodyAsString()), "gone=1; shared=1");

    // On the handle that came back last, the one that held the request.
    EXPECT_EQ(sortedPairs(get(client, server.url("/check"))), "late=1; other=1; shared=2");
    EXPECT_EQ(sortedPairs(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/a")))
                              .response.get()
                              .getBodyAsString()),
              "late=1; other=1; shared=2");
}

// A Set-Cookie counts wherever it comes in a transfer: on a redirect that is followed, also when
// the transfer then fails, on either road.
TEST(CookieStore, ASetCookieInAnyHeadOfATransferIsKept) {
    const testsupport::UnusedPort refused;
    ScriptedHttpServer server([&refused](const ReceivedRequest& request, Responder& out) {
        if (request.target.rfind("/moved/", 0) == 0) {
            out.respond(
                302, "Found",
                {{"Set-Cookie", request.target.substr(7) + "=1; Path=/"}, {"Location", "/plain"}});
        } else if (request.target.rfind("/away/", 0) == 0) {
            out.respond(302, "Found",
                        {{"Set-Cookie", request.target.substr(6) + "=1; Path=/"},
                         {"Location", refused.url("/")}});
        } else {
            cookieServer(request, out);
        }
    });
    ClientConfiguration configuration;
    configuration.setKeepCookies(true);
    CurlHttpClient client(configuration);
    struct Case {
        std::string target;
        bool async;
        bool fails;
    };
    const Case cases[] = {{"/moved/m1", false, false},
                          {"/moved/m2", true, false},
                          {"/away/f1", false, true},
                          {"/away/f2", true, true}};
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpRequest request(HttpMethod::GET, server.url(c.target));
        if (c.async) {
            auto response = client.makeAsyncRequest(std::move(request)).response;
            if (c.fails) {
                EXPECT_THROW(response.get(), HttpRequestFailedException);
            } else {
                EXPECT_EQ(response.get().getStatusCode(), 200);
            }
        } else if (c.fails) {
            EXPECT_THROW(client.makeRequest(std::move(request)), HttpRequestFailedException);
        } else {
            EXPECT_EQ(client.makeRequest(std::move(request)).getStatusCode(), 200);
        }
        const std::string name = c.target.substr(c.target.rfind('/') + 1);
        expected = sortedPairs(expected.empty() ? name + "=1" : expected + "; " + name + "=1");
        EXPECT_EQ(sortedPairs(get(client, server.url("/check"))), expected);
    }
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

// A request's own configuration cannot change the cookie setting: the client's jar serves it.
TEST(CookieStore, ARequestsOwnConfigurationLeavesTheJarAlone) {
    ScriptedHttpServer server(cookieServer);
    ClientConfiguration keeping;
    keeping.setKeepCookies(true);
    CurlHttpClient client(keeping);
    get(client, server.url("/set/a=1"));
    HttpRequest own(HttpMethod::GET, server.url("/check"));
    own.setClientConfiguration(ClientConfiguration());
    EXPECT_EQ(client.makeRequest(std::move(own)).getBodyAsString(), "a=1");

    CurlHttpClient plain{ClientConfiguration()};
    HttpRequest keepingOwn(HttpMethod::GET, server.url("/set/b=2"));
    keepingOwn.setClientConfiguration(keeping);
    client.makeRequest(std::move(keepingOwn));
    EXPECT_EQ(get(plain, server.url("/check")), "-");
}

// A jar file with a cookie that lasts (until 2100) and a session cookie (expiry 0).
void writeJar(const std::filesystem::path& path, const std::string& persistent,
              const std::string& session) {
    std::ofstream(path, std::ios::binary)
        << "# Netscape HTTP Cookie File\n\n"
        << "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\t" << persistent << "\n"
        << "127.0.0.1\tFALSE\t/\tFALSE\t0\t" << session << "\n";
}

// A client made with the defaults (as the bundle makes them) is given a cookie file later:
// the next request sends the file's cookies, without the session ones when they are discarded.
TEST(CookieStore, TurnedOnLaterLoadsTheFile) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-jar");
    const std::filesystem::path jar = directory.path() / "cookies.txt";
    writeJar(jar, "kept\tyes", "session\tabc");
    struct Case {
        bool discardSessionCookies;
        std::string sent;
    };
    for (const Case& c : {Case{false, "kept=yes; session=abc"}, Case{true, "kept=yes"}}) {
        SCOPED_TRACE(c.discardSessionCookies);
        CurlHttpClient client{ClientConfiguration()};
        EXPECT_EQ(get(client, server.url("/check")), "-");  // a live handle of the old setting
        ClientConfiguration configuration = client.getClientConfiguration();
        configuration.setCookieFileUtf8(jar.string())
            .setDiscardSessionCookies(c.discardSessionCookies);
        client.setClientConfiguration(configuration);
        std::string sent = get(client, server.url("/check"));
        EXPECT_EQ(sortedPairs(sent), c.sent);
        const ClientConfiguration inForce = client.getClientConfiguration();
        EXPECT_TRUE(inForce.keepsCookies());
        EXPECT_EQ(inForce.cookieFile(), configuration.cookieFile());
        EXPECT_EQ(inForce.discardsSessionCookies(), c.discardSessionCookies);
        // The same setting again keeps the jar and what it learnt since.
        get(client, server.url("/set/late=1"));
        client.setClientConfiguration(configuration);
        sent = get(client, server.url("/check"));
        EXPECT_NE(sent.find("late=1"), std::string::npos) << sent;
    }
}

// Turned off while a request runs: the running one finishes with the jar it started with; no
// handle, synchronous or asynchronous, sends a cookie of it afterwards.
TEST(CookieStore, TurnedOffReachesEveryHandle) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::condition_variable arrived;
    int pairs = 0;
    ScriptedHttpServer server([&, released](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/hold") {
            released.wait_for(std::chrono::seconds(30));
        } else if (request.target == "/pair") {
            // Both answered only once both are in: they run on the two handles at once.
            std::unique_lock<std::mutex> lock(mutex);
            ++pairs;
            arrived.notify_all();
            arrived.wait_for(lock, std::chrono::seconds(30), [&] { return pairs % 2 == 0; });
        }
        cookieServer(request, out);
    });
    ClientConfiguration keeping;
    keeping.setKeepCookies(true).setMaxThreads(1).setMaxRequestsPerThread(2);
    CurlHttpClient client(keeping);
    // Both handles made and holding the cookie engine: one idle, one running.
    std::vector<AsyncResponse> both;
    for (int i = 0; i < 2; ++i) {
        both.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/pair"))));
    }
    for (auto& response : both) {
        EXPECT_EQ(response.response.get().getBodyAsString(), "-");
    }
    get(client, server.url("/set/a=1"));
    AsyncResponse held = client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/hold")));
    ASSERT_TRUE(server.waitForRequests(4));

    ClientConfiguration off = client.getClientConfiguration();
    off.setKeepCookies(false);
    client.setClientConfiguration(off);
    EXPECT_FALSE(client.getClientConfiguration().keepsCookies());
    EXPECT_EQ(get(client, server.url("/check")), "-");  // on the idle handle's successor
    release.set_value();
    EXPECT_EQ(held.response.get().getBodyAsString(), "a=1");

    // Two at once take both handles; then each again, one at a time.
    get(client, server.url("/set/b=2"));
    both.clear();
    for (int i = 0; i < 2; ++i) {
        both.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/pair"))));
    }
    for (auto& response : both) {
        EXPECT_EQ(response.response.get().getBodyAsString(), "-");
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(get(client, server.url("/check")), "-");
        EXPECT_EQ(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/check")))
                      .response.get()
                      .getBodyAsString(),
                  "-");
    }
    EXPECT_LE(client.handlePool().createdCount(), 2u);
}

// Moved to another file: the old jar is saved to its own file, the new one comes from the new
// file alone and is what saveCookies() writes. A file that cannot be read is refused and the
// jar in force stays.
TEST(CookieStore, AnotherFileIsAnotherJar) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-jar");
    const std::filesystem::path first = directory.path() / "first.txt";
    const std::filesystem::path second = directory.path() / "second.txt";
    writeJar(first, "a\t1", "s\t1");
    writeJar(second, "b\t2", "t\t2");
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(first.string());
    CurlHttpClient client(configuration);
    get(client, server.url("/persist/live=1"));
    EXPECT_EQ(sortedPairs(get(client, server.url("/check"))), "a=1; live=1; s=1");

    configuration.setCookieFileUtf8(second.string());
    client.setClientConfiguration(configuration);
    EXPECT_EQ(sortedPairs(get(client, server.url("/check"))), "b=2; t=2");
    const std::string firstSaved = readFile(first);
    EXPECT_NE(firstSaved.find("\tlive\t1"), std::string::npos) << firstSaved;

    ClientConfiguration unreadable = configuration;
    unreadable.setCookieFileUtf8(directory.path().string());
    EXPECT_THROW(client.setClientConfiguration(unreadable), std::invalid_argument);
    EXPECT_EQ(client.getClientConfiguration().cookieFile(), configuration.cookieFile());
    get(client, server.url("/set/more=3"));
    EXPECT_EQ(sortedPairs(get(client, server.url("/check"))), "b=2; more=3; t=2");

    client.saveCookies();
    const std::string secondSaved = readFile(second);
    EXPECT_NE(secondSaved.find("\tmore\t3"), std::string::npos) << secondSaved;
    EXPECT_EQ(readFile(first), firstSaved);  // the old jar writes nothing more
}

// The names of a saved jar's cookies, in the order of its lines.
std::vector<std::string> savedNames(const std::string& saved) {
    std::vector<std::string> names;
    std::istringstream lines(saved);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.rfind("# ", 0) == 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6 && std::getline(fields, field, '\t'); ++i) {
        }
        names.push_back(field);
    }
    return names;
}

// Cookies are sent and saved in the order they were made, whichever handle received them and
// whichever host set them: a replaced cookie keeps its place, one deleted and set again goes
// last. libcurl orders a Cookie header by path, domain and name length, then newest first. A
// client that loads the file keeps the order.
TEST(CookieStore, SentAndSavedInTheOrderTheyWereMade) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedHttpServer server([released](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/hold") {
            released.wait_for(std::chrono::seconds(20));
        }
        cookieServer(request, out);
    });
    TempDirectory directory("cookie-jar");
    const std::filesystem::path jar = directory.path() / "cookies.txt";
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(jar.string()).setMaxThreads(1).setMaxRequestsPerThread(2);
    {
        CurlHttpClient client(configuration);
        get(client, server.url("/check"));
        // One handle, given the empty jar, waits while the other receives every cookie.
        AsyncResponse held =
            client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/hold")));
        ASSERT_TRUE(server.waitForRequests(2));
        for (const std::string& target :
             {server.url("/set/c=1"), server.localhostUrl("/set/z=1"), server.url("/set/a=1"),
              server.url("/persist/b=1"), server.url("/set/a=2"), server.url("/drop/c"),
              server.url("/set/c=3")}) {
            get(client, target);
        }
        release.set_value();
        EXPECT_EQ(held.response.get().getBodyAsString(), "-");
        // The handle that held the request comes back last and is lent first: brought up to
        // date, it sends what the other made, in that order.
        EXPECT_EQ(get(client, server.url("/check")), "c=3; b=1; a=2");
        client.saveCookies();
        EXPECT_EQ(savedNames(readFile(jar)), (std::vector<std::string>{"z", "a", "b", "c"}));
    }
    CurlHttpClient next(configuration);
    EXPECT_EQ(get(next, server.url("/check")), "c=3; b=1; a=2");
    get(next, server.url("/set/a=4"));
    next.saveCookies();
    EXPECT_EQ(savedNames(readFile(jar)), (std::vector<std::string>{"z", "a", "b", "c"}));
}

// The trace shows the cookies that responses set, not the jar that a handle's cookie engine is
// given before a request (that would be every cookie again before many requests).
TEST(CookieStore, TheTraceShowsWhatResponsesSetAndNotTheJarGivenToAHandle) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-jar");
    const std::filesystem::path jar = directory.path() / "cookies.txt";
    writeJar(jar, "kept\tyes", "session\tabc");
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(jar.string()).setMaxThreads(1).setMaxRequestsPerThread(2);
    auto log = std::make_shared<testsupport::RecordingLogService>();
    ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "1", 1);
    CurlHttpClient client(nullptr, nullptr, log, configuration);
    ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
    get(client, server.url("/check"));
    get(client, server.url("/set/a=1"));
    // Two at once: the second handle is given the whole jar first.
    std::vector<AsyncResponse> both;
    for (int i = 0; i < 2; ++i) {
        both.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, server.url("/check"))));
    }
    for (auto& response : both) {
        EXPECT_EQ(sortedPairs(response.response.get().getBodyAsString()),
                  "a=1; kept=yes; session=abc");
    }
    EXPECT_EQ(log->count("Added cookie"), 1u);
    EXPECT_EQ(log->count("Http Client => Header: GET /check HTTP/1.1"), 3u);
}

// A change of the cookie setting reaches every handle without closing its connections.
TEST(CookieStore, ANewSettingKeepsTheConnections) {
    ScriptedHttpServer server(cookieServer);
    CurlHttpClient client{ClientConfiguration()};
    get(client, server.url("/set/a=1"));
    ClientConfiguration keeping = client.getClientConfiguration();
    keeping.setKeepCookies(true);
    client.setClientConfiguration(keeping);
    EXPECT_EQ(get(client, server.url("/check")), "-");
    get(client, server.url("/set/a=2"));
    EXPECT_EQ(get(client, server.url("/check")), "a=2");
    ClientConfiguration off = keeping;
    off.setKeepCookies(false);
    client.setClientConfiguration(off);
    EXPECT_EQ(get(client, server.url("/check")), "-");
    EXPECT_EQ(server.connectionCount(), 1u);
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

// ---------------------------------------------------------------------------------------
// What is at the cookie file's path

// Lines of every form a jar file may hold, as libcurl's own loader takes them: comments, an
// HttpOnly line, Set-Cookie lines (with blanks after the colon, in another case), a line too
// long for the loader (left out), a line that would be one of libcurl's list commands if it
// were handed over as it is ("ALL" empties a jar), and a last line without a newline.
TEST(CookieFile, EveryLineIsTakenAsLibcurlsLoaderTakesIt) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-file");
    const std::string lines =
        "# Netscape HTTP Cookie File\n"
        "\n"
        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkept\tyes\n"
        "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t4102444800\thidden\t1\n"
        "Set-Cookie:   header=2; Path=/; Max-Age=3600\n"
        "set-cookie: lower=3; Path=/; Max-Age=3600\n"
        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tlong\t" +
        std::string(5000, 'x') +
        "\n"
        "ALL\n"
        "  127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n"
        "Set-Cookie: gone=1; Path=/\n"
        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tlast\t4";
    const std::filesystem::path jar = directory.write("cookies.txt", lines);
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(jar.string());
    {
        CurlHttpClient client(configuration);
        EXPECT_EQ(sortedPairs(get(client, server.url("/check"))),
                  "gone=1; header=2; hidden=1; kept=yes; last=4; lower=3; session=abc");
    }
    // Without the session cookies: those of the Netscape lines (expiry 0) and of the
    // Set-Cookie lines (no Expires or Max-Age), which libcurl's own session setting keeps. (The
    // first client saved its jar over the file without the cookies of the Set-Cookie lines,
    // which name no domain: libcurl keeps those but never lists them.)
    configuration.setCookieFileUtf8(directory.write("again.txt", lines).string())
        .setDiscardSessionCookies(true);
    CurlHttpClient client(configuration);
    EXPECT_EQ(sortedPairs(get(client, server.url("/check"))),
              "header=2; hidden=1; kept=yes; last=4; lower=3");
}

// A file's cookies are made in the order of its lines, as libcurl's loader makes them: a later
// line for the same cookie replaces it in its place, an expired one deletes it. They are sent
// and saved in that order.
TEST(CookieFile, ItsCookiesAreMadeInTheOrderOfItsLines) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-file");
    const std::filesystem::path jar =
        directory.write("cookies.txt",
                        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tb\t1\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t0\tgone\t1\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\ta\t1\n"
                        "localhost\tFALSE\t/\tFALSE\t4102444800\tz\t1\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tb\t2\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t1\tgone\t1\n");
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(jar.string());
    CurlHttpClient client(configuration);
    EXPECT_EQ(get(client, server.url("/check")), "a=1; b=2");  // newest first
    EXPECT_EQ(get(client, server.localhostUrl("/check")), "z=1");
    client.saveCookies();
    const std::string saved = readFile(jar);
    EXPECT_EQ(savedNames(saved), (std::vector<std::string>{"b", "a", "z"}));
    EXPECT_NE(saved.find("\tb\t2\n"), std::string::npos) << saved;
}

// A client is made under no lock, but a change of settings holds the client's: neither waits
// for a writer that may never come.
TEST(CookieFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    TempDirectory directory("cookie-file");
    const std::filesystem::path fifo = directory.path() / "cookies.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(fifo.string());
    try {
        CurlHttpClient client(configuration);
        ADD_FAILURE() << "a FIFO was taken as a cookie file";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("is a FIFO"));
        EXPECT_THAT(e.what(), testing::HasSubstr(fifo.string()));
    }
    CurlHttpClient client{ClientConfiguration()};
    EXPECT_THROW(client.setClientConfiguration(configuration), std::invalid_argument);
    EXPECT_FALSE(client.getClientConfiguration().keepsCookies());
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(CookieFile, ASocketIsRefused) {
    TempDirectory directory("cookie-file");
    const std::filesystem::path path = directory.path() / "cookies.socket";
    const testsupport::BoundSocket socket(path);
    ASSERT_TRUE(socket.bound());
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(path.string());
    EXPECT_THROW(CurlHttpClient{configuration}, std::invalid_argument);
}

// A stand-in for /dev/zero in the test's folder: the read stops at the bound and says so.
TEST(CookieFile, OneThatNeverEndsMeetsTheBound) {
    TempDirectory directory("cookie-file");
    const std::filesystem::path zero = directory.path() / "zero";
    if (const auto skip = testsupport::makeCharacterDevice(zero, 1, 5)) {
        GTEST_SKIP() << *skip;
    }
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(zero.string());
    try {
        CurlHttpClient client(configuration);
        ADD_FAILURE() << "an endless cookie file was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("larger than the limit of 64 MiB"));
    }
}

// A stand-in for /dev/null ("keep cookies, save nowhere"): an empty jar that keeps what it
// learns while the client lives, saved into the device, which stays one.
TEST(CookieFile, ANullDeviceIsAnEmptyJarThatStaysADevice) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-file");
    const std::filesystem::path null = directory.path() / "null";
    if (const auto skip = testsupport::makeCharacterDevice(null, 1, 3)) {
        GTEST_SKIP() << *skip;
    }
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(null.string());
    {
        CurlHttpClient client(configuration);
        get(client, server.url("/set/a=1"));
        EXPECT_EQ(get(client, server.url("/check")), "a=1");
        EXPECT_NO_THROW(client.saveCookies());
    }
    struct stat status {};
    ASSERT_EQ(::lstat(null.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(status.st_rdev, makedev(1, 3));
    EXPECT_EQ(testsupport::entriesIn(directory.path()), 1u);
}

// A FIFO that appears where the jar is saved: written into when it has a reader; without one
// the save fails at once ("no reader") and the destructor does not wait either.
TEST(CookieFile, AFifoIsSavedIntoOnlyWhileItHasAReader) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-file");
    const std::filesystem::path fifo = directory.path() / "cookies";
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(fifo.string());
    auto log = std::make_shared<testsupport::RecordingLogService>();
    ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "1", 1);
    {
        CurlHttpClient client(nullptr, nullptr, log, configuration);
        ::unsetenv("ZQ_VERBOSE_HTTPCLIENT_CORE");
        get(client, server.url("/persist/kept=yes"));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        try {
            client.saveCookies();
            ADD_FAILURE() << "saved into a FIFO without a reader";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("no reader"));
            EXPECT_THAT(e.what(), testing::HasSubstr(fifo.string()));
        }
        testsupport::FifoReader reader(fifo);
        ASSERT_TRUE(reader.opened());
        client.saveCookies();
        const std::string saved = reader.finish();
        EXPECT_NE(saved.find("\tkept\tyes"), std::string::npos) << saved;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(testsupport::entriesIn(directory.path()), 1u);
    bool logged = false;
    for (const auto& entry : log->entries()) {
        logged = logged || entry.message.find("Cookies not saved") != std::string::npos;
    }
    EXPECT_TRUE(logged) << "the destructor's failed save is logged";
}

// Through a symbolic link: the file it points to is read and written, the link stays; a file
// with other names is replaced, so they keep what they held; the mode stays.
TEST(CookieFile, ALinkIsFollowedAndKeptAndTheModeStays) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-file");
    const std::filesystem::path target = directory.path() / "target.txt";
    writeJar(target, "kept\tyes", "session\tabc");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    std::filesystem::create_hard_link(target, directory.path() / "other-name.txt");
    const std::filesystem::path link = directory.path() / "link.txt";
    std::filesystem::create_symlink("target.txt", link);
    const std::string before = testsupport::readFile(target);
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(link.string());
    {
        CurlHttpClient client(configuration);
        EXPECT_EQ(sortedPairs(get(client, server.url("/check"))), "kept=yes; session=abc");
        get(client, server.url("/persist/late=1"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    const std::string saved = testsupport::readFile(target);
    EXPECT_NE(saved.find("\tlate\t1"), std::string::npos) << saved;
    EXPECT_EQ(testsupport::readFile(directory.path() / "other-name.txt"), before);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(testsupport::entriesIn(directory.path()), 3u);
}

// A save that fails half-way (the file size limit stands in for a full disk) leaves the old
// file as it was and nothing beside it.
TEST(CookieFile, AFailedSaveLeavesTheOldFileAndNothingBeside) {
    ScriptedHttpServer server(cookieServer);
    TempDirectory directory("cookie-file");
    const std::filesystem::path jar = directory.path() / "cookies.txt";
    writeJar(jar, "kept\tyes", "session\tabc");
    const std::string before = testsupport::readFile(jar);
    ClientConfiguration configuration;
    configuration.setCookieFileUtf8(jar.string());
    CurlHttpClient client(configuration);
    for (int i = 0; i < 20; ++i) {
        get(client, server.url("/persist/cookie" + std::to_string(i) + "=" + std::string(40, 'v')));
    }
    {
        const testsupport::FileSizeLimit limit(before.size() + 10);
        try {
            client.saveCookies();
            ADD_FAILURE() << "a save past the size limit succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(jar.string()));
            EXPECT_THAT(e.what(), testing::HasSubstr("cannot write"));
        }
    }
    EXPECT_EQ(testsupport::readFile(jar), before);
    EXPECT_EQ(testsupport::entriesIn(directory.path()), 1u);
}

}  // namespace
