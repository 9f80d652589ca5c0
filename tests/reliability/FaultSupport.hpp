#pragma once

#include "curl/client/CurlHttpClient.hpp"

#include <testsupport/Outcome.hpp>
#include <testsupport/ScriptedHttpServer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace reliability {

using namespace foundation::httpclient_core;

/// A client with one easy handle, so that every request after a failure runs on the handle the
/// failure left behind.
inline ClientConfiguration oneHandle() {
    ClientConfiguration configuration;
    configuration.setMaxThreads(1).setMaxRequestsPerThread(1);
    configuration.setConnectTimeout(std::chrono::seconds(5));
    configuration.setTransferTimeout(std::chrono::seconds(20));
    return configuration;
}

using testsupport::outcomeOf;

/// The client can still do a plain request on its only handle: nothing of the failed transfer
/// (options, headers, connection state) is left on it.
inline void expectCleanHandle(const curl::CurlHttpClient& client, const std::string& url) {
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, url));
    EXPECT_EQ(response.getStatusCode(), 200);
    EXPECT_EQ(response.getBodyAsString(), "fine");
    EXPECT_EQ(client.handlePool().createdCount(), 1u);
    EXPECT_EQ(client.handlePool().idleCount(), 1u);
}

/// A loopback server whose "/ok" answers 200 "fine" and whose other paths go to the handler.
inline testsupport::ScriptedHttpServer::Handler withOk(testsupport::ScriptedHttpServer::Handler h) {
    return [h = std::move(h)](const testsupport::ReceivedRequest& request,
                              testsupport::Responder& out) {
        if (request.target == "/ok") {
            out.respond(200, "OK", {}, "fine");
        } else {
            h(request, out);
        }
    };
}

/// A loopback server's handler: "/hang" never answers, every other path answers 200 "fine".
inline void hangOrFine(const testsupport::ReceivedRequest& request, testsupport::Responder& out) {
    if (request.target == "/hang") {
        out.stall();
    } else {
        out.respond(200, "OK", {}, "fine");
    }
}

}  // namespace reliability
