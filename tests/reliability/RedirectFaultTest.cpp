// Redirects the client must not follow, and credentials that must not follow a redirect to
// another host.
#include "FaultSupport.hpp"

#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <string>

namespace reliability {
namespace {

using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Builds a server that answers with a 302 to a fixed location, wrapped by withOk so that a test
// can still ask for /ok afterwards. The tests point it at itself to exceed the redirect limit, at
// other protocols to see them refused, and at a second server to see which request headers travel
// along. The location is captured by value because the handler outlives this call.
ScriptedHttpServer::Handler redirecting(std::string location) {
    return withOk([location](const ReceivedRequest&, Responder& out) {
        out.respond(302, "Found", {{"Location", location}});
    });
}

TEST(RedirectFault, LoopBeyondTheLimitFails) {
    ScriptedHttpServer server(redirecting("/loop"));
    curl::CurlHttpClient client(oneHandle().setMaxRedirects(3));

    EXPECT_EQ(
        outcomeOf([&] { client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/loop"))); }),
        "curl " + std::to_string(CURLE_TOO_MANY_REDIRECTS));
    // The first request plus the three redirects allowed make four; the fourth 302 is the one that
    // ends the transfer.
    EXPECT_EQ(server.requestCount(), 4u);
    expectCleanHandle(client, server.url("/ok"));
}

TEST(RedirectFault, OtherProtocolsAreRefused) {
    // Nothing has to listen at these addresses, because the client must refuse the scheme before
    // it connects or opens a file.
    for (const char* location : {"ftp://127.0.0.1/file", "file:///etc/passwd",
                                 "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
        ScriptedHttpServer server(redirecting(location));
        curl::CurlHttpClient client(oneHandle());

        EXPECT_EQ(outcomeOf([&] {
                      client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/away")));
                  }),
                  "curl " + std::to_string(CURLE_UNSUPPORTED_PROTOCOL))
            << location;
        expectCleanHandle(client, server.url("/ok"));
    }
}

// libcurl compares host names, not addresses: 127.0.0.1 and localhost are different hosts, as
// are two ports of one host.
TEST(RedirectFault, CredentialsAndCookiesOfTheRequestStayWithTheFirstHost) {
    // Shared by both passes of the loop, so its record of requests grows; the last entry is the
    // one that belongs to the current pass.
    ScriptedHttpServer other;
    // The first target differs from the starting server in host name, the second only in port.
    for (const std::string& target : {other.localhostUrl("/landed"), other.url("/landed")}) {
        ScriptedHttpServer first(redirecting(target));
        curl::CurlHttpClient client(oneHandle());
        HttpRequest request(HttpMethod::GET, first.url("/start"));
        request.addHeader("Authorization", "Bearer very-secret");
        request.addHeader("Cookie", "session=also-secret");
        // The control: it must arrive at the second server, which shows that custom headers do
        // follow a redirect and that the other two were held back on purpose.
        request.addHeader("X-Harmless", "kept");

        const HttpResponse response = client.makeRequest(std::move(request));
        EXPECT_EQ(response.getStatusCode(), 200) << target;
        ASSERT_EQ(first.requestCount(), 1u);
        // The first server must have received the credential, or its absence at the second would
        // prove nothing.
        EXPECT_EQ(first.requests()[0].headers.value("Authorization"), "Bearer very-secret");
        ASSERT_TRUE(other.waitForRequests(1));
        const auto landed = other.requests().back();
        EXPECT_FALSE(landed.headers.has("Authorization")) << target << "\n" << landed.rawHead;
        EXPECT_FALSE(landed.headers.has("Cookie")) << target << "\n" << landed.rawHead;
        EXPECT_EQ(landed.headers.value("X-Harmless"), "kept");
    }
}

}  // namespace
}  // namespace reliability
