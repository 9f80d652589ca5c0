// The settings that let a caller choose curl's ways on the wire, on both roads: which
// authentication methods the credentials go with (Basic at once, or after a challenge), for
// the server and the proxy, credentials after redirects, Expect: 100-continue, the POST
// redirect rules, a proxy tunnel, netrc credentials, a body size limit; and a request's time
// condition, cookie string, resumed upload, and the headers that go out in libcurl's place.
#include "curl/client/CurlHttpClient.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/curl/CurlExceptions.hpp>
#include <foundation/httpproxy/FixedProxySelector.hpp>

#include <testsupport/ForwardProxy.hpp>
#include <testsupport/LibcurlBehaviour.hpp>
#include <testsupport/Roads.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TempDirectory.hpp>

#include <fl/filesystem/detail/PathConversion.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using curl::CurlHttpClient;
using foundation::httpproxy::FixedProxySelector;
using foundation::httpproxy::Proxy;
using testing::HasSubstr;
using testsupport::ForwardProxy;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

using testsupport::Road;

HttpResponse run(Road road, const HttpClient& client, HttpRequest request) {
    return testsupport::runOn(road, client, std::move(request));
}

// The header lines of a request head, in order, without the request line.
std::vector<std::string> headerNames(const std::string& rawHead) {
    std::vector<std::string> names;
    std::size_t at = rawHead.find("\r\n");
    while (at != std::string::npos && at + 2 < rawHead.size()) {
        const std::size_t end = rawHead.find("\r\n", at + 2);
        const std::string line = rawHead.substr(at + 2, end - at - 2);
        if (line.empty()) {
            break;
        }
        names.push_back(line.substr(0, line.find(':')));
        at = end;
    }
    return names;
}

// Challenges every request without credentials, accepts any with them.
void challengeUnlessAuthorized(const ReceivedRequest& request, Responder& out) {
    if (request.headers.has("Authorization")) {
        out.respond(200, "OK", {}, "in");
    } else {
        out.respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"r\""}}, "out");
    }
}

class CurlWays : public ::testing::TestWithParam<Road> {
protected:
    HttpResponse send(const ClientConfiguration& configuration, HttpRequest request) {
        CurlHttpClient client{configuration};
        return run(GetParam(), client, std::move(request));
    }
};

TEST_P(CurlWays, BasicAloneSendsTheCredentialsAtOnceAnyWaitsForTheChallenge) {
    ScriptedHttpServer server(challengeUnlessAuthorized);
    const std::string url = "http://al%20ice:pw@" + server.authority() + "/";

    ClientConfiguration basic;
    basic.setAuthMethods(AuthMethods::Basic);
    EXPECT_EQ(send(basic, HttpRequest(HttpMethod::GET, url)).getBodyAsString(), "in");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].headers.value("Authorization"), "Basic YWwgaWNlOnB3");

    EXPECT_EQ(send(ClientConfiguration(), HttpRequest(HttpMethod::GET, url)).getBodyAsString(),
              "in");
    ASSERT_EQ(server.requestCount(), 3u) << "Any, the default: a probe, then the answer";
    EXPECT_FALSE(server.requests()[1].headers.has("Authorization"));
    EXPECT_TRUE(server.requests()[2].headers.has("Authorization"));
}

TEST_P(CurlWays, ADigestProbeSendsNoBody) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.headers.has("Authorization")) {
            out.respond(200, "OK", {}, request.body);
        } else {
            out.respond(401, "Unauthorized",
                        {{"WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}});
        }
    });
    ClientConfiguration digest;
    digest.setAuthMethods(AuthMethods::Digest);
    HttpRequest request(HttpMethod::POST, "http://u:p@" + server.authority() + "/form");
    request.setRequestBody(std::string("a=1"));

    EXPECT_EQ(send(digest, std::move(request)).getBodyAsString(), "a=1");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[0].headers.value("Content-Length"), "0");
    EXPECT_THAT(server.requests()[1].headers.value("Authorization"), HasSubstr("Digest "));
}

TEST_P(CurlWays, ProxyCredentialsGoAsTheProxyMethodsSay) {
    ForwardProxy proxy(ForwardProxy::Credentials{"pu", "pp"});
    ScriptedHttpServer origin;
    for (const AuthMethods methods : {AuthMethods::Basic, AuthMethods::Any}) {
        ClientConfiguration configuration;
        configuration.setProxyAuthMethods(methods);
        CurlHttpClient client{configuration};
        client.setProxySelector(std::make_shared<FixedProxySelector>(
            Proxy(proxy.host(), proxy.port(), foundation::httpproxy::Credentials("pu", "pp"))));
        EXPECT_EQ(
            run(GetParam(), client, HttpRequest(HttpMethod::GET, origin.url("/"))).getStatusCode(),
            200);
    }
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 3u) << "Basic at once; Any after the proxy's 407";
    EXPECT_EQ(requests[0].user, "pu");
    EXPECT_FALSE(requests[1].proxyAuthorization.has_value());
    EXPECT_EQ(requests[2].password, "pp");
}

TEST_P(CurlWays, CredentialsFollowARedirectToAnotherHostOnlyWhenAsked) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/elsewhere") {
            out.respond(302, "Found",
                        {{"Location", "http://localhost:" +
                                          request.headers.value("Host").substr(10) + "/end"}});
        } else if (request.target == "/here") {
            out.respond(302, "Found", {{"Location", "/end"}});
        } else {
            out.respond(200, "OK", {}, request.headers.value("Authorization"));
        }
    });
    // The URL's own credentials ("al ice" percent-encoded), on every libcurl version.
    const std::string credentials = "Basic YWwgaWNlOnA=";
    for (const bool asked : {false, true}) {
        ClientConfiguration basic;
        basic.setAuthMethods(AuthMethods::Basic).setCredentialsOnRedirect(asked);
        const auto from = [&](const std::string& path) {
            return send(basic, HttpRequest(HttpMethod::GET,
                                           "http://al%20ice:p@" + server.authority() + path))
                .getBodyAsString();
        };
        EXPECT_EQ(from("/here"), credentials) << "the same host, asked: " << asked;
        EXPECT_EQ(from("/elsewhere"), asked ? credentials : "") << "another host";
        const auto bearer = [&](const std::string& path) {
            HttpRequest request(HttpMethod::GET, server.url(path));
            request.setBearerToken("t0k.en");
            return send(basic, std::move(request)).getBodyAsString();
        };
        EXPECT_EQ(bearer("/here"), "Bearer t0k.en") << "a token, asked: " << asked;
        EXPECT_EQ(bearer("/elsewhere"), asked ? "Bearer t0k.en" : "") << "a token elsewhere";
    }
}

TEST_P(CurlWays, ExpectContinueAsCurlSendsItWithItsTimeOut) {
    // The server never answers 100: the body follows after the time-out.
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {},
                    request.headers.value("Expect") + "|" + std::to_string(request.body.size()));
    });
    constexpr std::size_t large = 1024 * 1024 + 1;
    // libcurl before 8.7.0 asks before any PUT body, later ones as before a POST body: only
    // one over 1 MiB (or of unknown length).
    const std::string smallPut = testsupport::libcurlAtLeast(8, 7) ? "" : "100-continue";
    struct Upload {
        HttpMethod method;
        std::size_t size;
        std::string expect;
    };
    for (const auto& upload :
         {Upload{HttpMethod::PUT, large, "100-continue"}, Upload{HttpMethod::PUT, 10, smallPut},
          Upload{HttpMethod::POST, large, "100-continue"}, Upload{HttpMethod::POST, 3, ""}}) {
        const auto request = [&] {
            HttpRequest built(upload.method, server.url("/up"));
            built.setRequestBody(std::string(upload.size, 'x'));
            return built;
        };
        const std::string size = "|" + std::to_string(upload.size);
        EXPECT_EQ(send(ClientConfiguration(), request()).getBodyAsString(), size)
            << "not unless asked";
        ClientConfiguration expecting;
        expecting.setExpectContinue(true).setExpectContinueTimeout(std::chrono::milliseconds(50));
        EXPECT_EQ(send(expecting, request()).getBodyAsString(), upload.expect + size)
            << upload.size;
    }
}

TEST_P(CurlWays, APostRedirectedBy302GoesOnAsAGetUnlessKept) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/form") {
            out.respond(302, "Found", {{"Location", "/done"}});
        } else {
            out.respond(
                200, "OK", {},
                request.method + " " + request.headers.value("Content-Type") + " " + request.body);
        }
    });
    const auto post = [&] {
        HttpRequest request(HttpMethod::POST, server.url("/form"),
                            HttpHeaders{{"Content-Type", "text/plain"}});
        request.setRequestBody(std::string("data"));
        return request;
    };
    ClientConfiguration curlsWay;
    curlsWay.setPostRedirects(PostRedirects::None);
    EXPECT_EQ(send(curlsWay, post()).getBodyAsString(), "GET  ");
    EXPECT_EQ(send(ClientConfiguration(), post()).getBodyAsString(), "POST text/plain data")
        << "the default keeps a POST after 301 and 302";
    curlsWay.setPostRedirects(PostRedirects::Keep302);
    EXPECT_EQ(send(curlsWay, post()).getBodyAsString(), "POST text/plain data");
}

TEST_P(CurlWays, AProxyTunnelCarriesPlainHttpToo) {
    ForwardProxy proxy;
    ScriptedHttpServer origin;
    ClientConfiguration tunnel;
    tunnel.setProxyTunnel(true);
    CurlHttpClient client{tunnel};
    client.setProxySelector(
        std::make_shared<FixedProxySelector>(Proxy(proxy.host(), proxy.port())));

    EXPECT_EQ(
        run(GetParam(), client, HttpRequest(HttpMethod::GET, origin.url("/x"))).getStatusCode(),
        200);
    ASSERT_EQ(proxy.requestCount(), 1u);
    EXPECT_TRUE(proxy.requests()[0].isConnect);
    EXPECT_EQ(origin.requests().at(0).target, "/x") << "the origin got the request itself";
}

TEST_P(CurlWays, NetrcCredentialsInPlaceOfOrBesideTheUrls) {
    testsupport::TempDirectory directory("netrc");
    const auto file = directory.write("netrc", "machine 127.0.0.1 login nu password np\n").string();
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.headers.value("Authorization"));
    });
    ClientConfiguration configuration;
    configuration.setAuthMethods(AuthMethods::Basic).setNetrcFileUtf8(file);
    const std::string withCredentials = "http://uu:up@" + server.authority() + "/";

    configuration.setNetrcUse(NetrcUse::Optional);
    EXPECT_EQ(send(configuration, HttpRequest(HttpMethod::GET, server.url("/"))).getBodyAsString(),
              "Basic bnU6bnA=");
    EXPECT_EQ(send(configuration, HttpRequest(HttpMethod::GET, withCredentials)).getBodyAsString(),
              "Basic dXU6dXA=")
        << "the URL's own come first";
    configuration.setNetrcUse(NetrcUse::Ignored);
    EXPECT_EQ(send(configuration, HttpRequest(HttpMethod::GET, server.url("/"))).getBodyAsString(),
              "");
}

TEST_P(CurlWays, ARedirectToASchemeNotAllowedFails) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/moved") {
            out.respond(301, "Moved", {{"Location", "/end"}});
        } else {
            out.respond(200, "OK", {}, "end");
        }
    });
    for (const RedirectSchemes schemes : {RedirectSchemes::All, RedirectSchemes::Http}) {
        ClientConfiguration allowed;
        allowed.setRedirectSchemes(schemes);
        EXPECT_EQ(
            send(allowed, HttpRequest(HttpMethod::GET, server.url("/moved"))).getBodyAsString(),
            "end");
    }
    ClientConfiguration httpsOnly;
    httpsOnly.setRedirectSchemes(RedirectSchemes::Https);
    try {
        send(httpsOnly, HttpRequest(HttpMethod::GET, server.url("/moved")));
        FAIL() << "followed";
    } catch (const curl::CurlRuntimeException& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("CURLcode=1)"));
    }
    EXPECT_EQ(server.requests().size(), 5u) << "the refused redirect was not asked for";
}

TEST_P(CurlWays, ABodyAnnouncedLargerThanTheLimitFailsBeforeItIsRead) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(200, "OK", {}, std::string(100, 'x'));
    });
    ClientConfiguration limited;
    limited.setMaxBodySize(10);
    try {
        send(limited, HttpRequest(HttpMethod::GET, server.url("/")));
        FAIL() << "accepted";
    } catch (const curl::CurlRuntimeException& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("CURLcode=63"));
    }
    limited.setMaxBodySize(100);
    EXPECT_EQ(send(limited, HttpRequest(HttpMethod::GET, server.url("/"))).getBodyAsString(),
              std::string(100, 'x'));
}

TEST_P(CurlWays, ATimeConditionTheResponseFailsDeliversNoBody) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(200, "OK", {{"Last-Modified", "Tue, 13 Jun 1990 12:10:00 GMT"}}, "old");
    });
    HttpRequest request(HttpMethod::GET, server.url("/"));
    // Sun, 12 Dec 1999 11:00:00 GMT
    request.setTimeCondition(TimeCondition::ModifiedSince,
                             std::chrono::system_clock::from_time_t(945000000));
    std::optional<TransactionReport> report;
    request.setTransactionReportCallback([&](const TransactionReport& r) { report = r; });

    HttpResponse response = send(ClientConfiguration(), std::move(request));

    EXPECT_EQ(server.requests().at(0).headers.value("If-Modified-Since"),
              "Sun, 12 Dec 1999 12:00:00 GMT");
    EXPECT_EQ(response.getStatusCode(), 304) << "as libcurl reports a condition that failed";
    EXPECT_EQ(response.getBodyAsString(), "");
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->isConditionUnmet());
}

TEST_P(CurlWays, TheCookieStringGoesInOneLineUnlessTheRequestNamesACookie) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.headers.value("Cookie"));
    });
    HttpRequest plain(HttpMethod::GET, server.url("/"));
    plain.setCookieString("a=1; b=2");
    EXPECT_EQ(send(ClientConfiguration(), std::move(plain)).getBodyAsString(), "a=1; b=2");
    HttpRequest named(HttpMethod::GET, server.url("/"), HttpHeaders{{"Cookie", "own=1"}});
    named.setCookieString("a=1");
    EXPECT_EQ(send(ClientConfiguration(), std::move(named)).getBodyAsString(), "own=1");
}

TEST_P(CurlWays, AResumedUploadSendsTheRestWithItsRange) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {},
                    request.headers.value("Content-Range") + "|" +
                        request.headers.value("Content-Length") + "|" + request.body);
    });
    for (const auto& [offset, expected] :
         {std::pair<std::int64_t, std::string>{4, "bytes 4-9/10|6|456789"},
          {HttpRequest::UNKNOWN_PART, "bytes 0-9/10|10|0123456789"}}) {
        HttpRequest request(HttpMethod::PUT, server.url("/up"));
        request.setRequestBody(std::string("0123456789"));
        request.setUploadResumeOffset(offset);
        EXPECT_EQ(send(ClientConfiguration(), std::move(request)).getBodyAsString(), expected);
    }
}

TEST_P(CurlWays, HeadersLibcurlWritesItselfGoWhereItPutsThem) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/form") {
            out.respond(301, "Moved", {{"Location", "/get"}});
        } else {
            out.respond(200, "OK");
        }
    });
    HttpRequest get(HttpMethod::GET, server.url("/"),
                    HttpHeaders{{"X-Own", "1"}, {"User-Agent", "agent\t"}, {"Range", "bytes=1-2"}});
    get.setBearerToken("mF_9.B5f-4.1JqM");
    send(ClientConfiguration(), std::move(get));
    EXPECT_THAT(
        headerNames(server.requests().at(0).rawHead),
        testing::ElementsAre("Host", "Authorization", "Range", "User-Agent", "Accept", "X-Own"));
    EXPECT_THAT(server.requests().at(0).rawHead, HasSubstr("User-Agent: agent\t\r\n"));
    EXPECT_THAT(server.requests().at(0).rawHead,
                HasSubstr("Authorization: Bearer mF_9.B5f-4.1JqM\r\n"));

    ClientConfiguration curlsWay;
    curlsWay.setPostRedirects(PostRedirects::None);
    HttpRequest post(HttpMethod::POST, server.url("/form"),
                     HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"}});
    post.setRequestBody(std::string("a=1"));
    send(curlsWay, std::move(post));
    EXPECT_THAT(
        headerNames(server.requests().at(1).rawHead),
        testing::ElementsAre("Host", "User-Agent", "Accept", "Content-Length", "Content-Type"));
    EXPECT_FALSE(server.requests().at(2).headers.has("Content-Type"))
        << "the GET after the redirect";
}

TEST_P(CurlWays, ARequestTargetTakesThePathsPlaceOnEveryRequestLine) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.method + " " + request.target);
    });
    for (const auto& [method, target] :
         {std::pair<std::string, std::string>{"OPTIONS", "*"}, {"GET", "/a/../b?c"}}) {
        HttpRequest request(method, server.url("/path"));
        request.setRequestTarget(target);
        EXPECT_EQ(send(ClientConfiguration(), std::move(request)).getBodyAsString(),
                  method + " " + target);
    }
    // Through a proxy as well: the server stands in for it, as it sees what a proxy gets.
    CurlHttpClient client{ClientConfiguration()};
    client.setProxySelector(
        std::make_shared<FixedProxySelector>(Proxy("127.0.0.1", server.port())));
    HttpRequest request("OPTIONS", "http://www.example.org/path");
    request.setRequestTarget("*");
    EXPECT_EQ(run(GetParam(), client, std::move(request)).getBodyAsString(), "OPTIONS *");
    EXPECT_EQ(server.requests().back().headers.value("Host"), "www.example.org");
}

TEST_P(CurlWays, ProxyHeadersGoToTheProxyAlone) {
    ScriptedHttpServer origin([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {},
                    request.headers.value("X-Server") + "|" + request.headers.value("X-Proxy"));
    });
    const auto request = [&] {
        HttpRequest made(HttpMethod::GET, origin.url("/x"), HttpHeaders{{"X-Server", "s"}});
        made.setProxyHeaders(HttpHeaders{{"X-Proxy", "p"}, {"User-Agent", "looser/2007"}});
        made.removeDefaultProxyHeader("Proxy-Connection");
        return made;
    };
    EXPECT_EQ(send(ClientConfiguration(), request()).getBodyAsString(), "s|") << "no proxy";
    for (const bool tunnel : {true, false}) {
        ForwardProxy proxy;
        ClientConfiguration configuration;
        configuration.setProxyTunnel(tunnel);
        CurlHttpClient client{configuration};
        client.setProxySelector(
            std::make_shared<FixedProxySelector>(Proxy(proxy.host(), proxy.port())));
        EXPECT_EQ(run(GetParam(), client, request()).getStatusCode(), 200);
        const auto seen = proxy.requests().at(0);
        EXPECT_EQ(seen.isConnect, tunnel);
        EXPECT_EQ(seen.headers.value("X-Proxy"), "p") << "tunnel: " << tunnel;
        if (tunnel) {
            // In a CONNECT a proxy header replaces libcurl's own; a forwarded request carries
            // the request's own User-Agent beside it, as curl's does.
            EXPECT_EQ(seen.headers.getAll("User-Agent"), std::vector<std::string>{"looser/2007"});
        }
        EXPECT_FALSE(seen.headers.has("Proxy-Connection"));
        EXPECT_EQ(seen.headers.has("X-Server"), !tunnel)
            << "a CONNECT carries none of the request's";
    }
    EXPECT_FALSE(origin.requests().at(1).headers.has("X-Proxy")) << "through the tunnel";
}

TEST_P(CurlWays, AnOverrideForEveryHostYieldsToOneThatNamesTheHost) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        out.respond(200, "OK", {}, request.headers.value("Host"));
    });
    ClientConfiguration configuration;
    configuration.addHostAddressOverride("*", server.port(), "127.0.0.1")
        .addHostAddressOverride("named.invalid", server.port(), "127.0.0.1");
    const std::string port = std::to_string(server.port());
    for (const std::string host : {"any.invalid", "named.invalid"}) {
        EXPECT_EQ(
            send(configuration, HttpRequest(HttpMethod::GET, "http://" + host + ":" + port + "/"))
                .getBodyAsString(),
            host + ":" + port);
    }
}

INSTANTIATE_TEST_SUITE_P(BothRoads, CurlWays, ::testing::Values(Road::Sync, Road::Async),
                         [](const auto& test) { return PrintToString(test.param); });

TEST(CurlWaysRefused, RequestSettingsOutsideTheirRange) {
    HttpRequest request(HttpMethod::GET, "http://127.0.0.1/");
    EXPECT_THROW(
        request.setTimeCondition(static_cast<TimeCondition>(9), std::chrono::system_clock::now()),
        std::invalid_argument);
    EXPECT_THROW(request.setTimeCondition(TimeCondition::ModifiedSince,
                                          std::chrono::system_clock::from_time_t(-5)),
                 std::invalid_argument);
    EXPECT_THROW(request.setUploadResumeOffset(-2), std::invalid_argument);
    EXPECT_THROW(request.setCookieString("a=1\r\nX: y"), std::invalid_argument);
}

TEST(CurlWaysRefused, AResumedUploadThatIsNoPutOfAKnownLength) {
    ScriptedHttpServer server;
    CurlHttpClient client{ClientConfiguration()};
    HttpRequest get(HttpMethod::GET, server.url("/"));
    get.setUploadResumeOffset(3);
    EXPECT_THROW(client.makeRequest(std::move(get)), std::invalid_argument);
    HttpRequest past(HttpMethod::PUT, server.url("/"));
    past.setRequestBody(std::string("abc"));
    past.setUploadResumeOffset(4);
    EXPECT_THROW(client.makeRequest(std::move(past)), std::invalid_argument);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
