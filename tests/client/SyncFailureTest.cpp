// How synchronous requests fail, and that the handle is clean for the next request.
#include "curl/async/IOExecutorPool.hpp"
#include "curl/client/CurlHttpClient.hpp"
#include "curl/common/CurlErrors.hpp"

#include "OneHandle.hpp"

#include <testsupport/Outcome.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

using namespace foundation::httpclient_core;
using clienttest::oneHandle;
using curl::CurlHttpClient;
using curl::CurlRuntimeException;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::outcomeOf;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// Gives `limit` bytes, then fails as a broken file would.
class FailingSource : public std::streambuf {
public:
    explicit FailingSource(std::size_t limit) : limit_(limit) {}

protected:
    int_type underflow() override {
        if (given_ >= limit_) {
            throw std::runtime_error("disk gone");
        }
        buffer_ = 'x';
        ++given_;
        setg(&buffer_, &buffer_, &buffer_ + 1);
        return traits_type::to_int_type(buffer_);
    }

private:
    std::size_t limit_;
    std::size_t given_ = 0;
    char buffer_ = 0;
};

class FailingBody : public std::istream {
public:
    explicit FailingBody(std::size_t limit) : std::istream(nullptr), source_(limit) {
        rdbuf(&source_);
    }

private:
    FailingSource source_;
};

// Accepts `limit` bytes, then refuses more.
class FullSink : public std::streambuf {
public:
    explicit FullSink(std::size_t limit) : limit_(limit) {}

protected:
    int_type overflow(int_type ch) override {
        if (taken_ >= limit_) {
            return traits_type::eof();
        }
        ++taken_;
        return traits_type::not_eof(ch);
    }

private:
    std::size_t limit_;
    std::size_t taken_ = 0;
};

class FullBody : public std::iostream {
public:
    explicit FullBody(std::size_t limit) : std::iostream(nullptr), sink_(limit) { rdbuf(&sink_); }

private:
    FullSink sink_;
};

TEST(SyncFailure, RefusedConnectionCarriesTheErrorBufferText) {
    testsupport::UnusedPort refusing;
    CurlHttpClient client(oneHandle());

    try {
        client.makeRequest(HttpRequest(HttpMethod::GET, refusing.url()));
        FAIL() << "expected a failure";
    } catch (const CurlRuntimeException& e) {
        const std::string prefix = std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ". ";
        const std::string message = e.what();
        EXPECT_THAT(message, StartsWith(prefix));
        EXPECT_THAT(message, HasSubstr("Failed to connect to 127.0.0.1"));
        EXPECT_THAT(message, testing::EndsWith(". (CURLcode=7)"));
    }
}

TEST(SyncFailure, AReusedHandleReportsItsOwnFailure) {
    testsupport::UnusedPort refusing;
    ScriptedHttpServer server;
    server.queueResponse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
                         ScriptedHttpServer::After::Close);
    CurlHttpClient client(oneHandle());

    EXPECT_THROW(client.makeRequest(HttpRequest(HttpMethod::GET, refusing.url())),
                 CurlRuntimeException);
    try {
        client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
        FAIL() << "expected a failure";
    } catch (const CurlRuntimeException& e) {
        EXPECT_THAT(e.what(), HasSubstr("(CURLcode=18)"));
        EXPECT_THAT(e.what(), Not(HasSubstr("Failed to connect")));
    }
}

TEST(SyncFailure, TimeOutThenACleanHandle) {
    ScriptedHttpServer server([](const ReceivedRequest& request, Responder& out) {
        if (request.target == "/stall") {
            out.stall();
        } else {
            out.respond(200, "OK", {}, "fresh");
        }
    });
    CurlHttpClient client(oneHandle());

    HttpRequest stalled(HttpMethod::GET, server.url("/stall"));
    stalled.setClientConfiguration(
        ClientConfiguration(oneHandle()).setTransferTimeout(std::chrono::milliseconds(200)));
    stalled.addHeader("X-Only-Once", "1");
    EXPECT_THROW(client.makeRequest(std::move(stalled)), HttpRequestTimeoutException);

    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/next")));
    EXPECT_EQ(response.getBodyAsString(), "fresh");
    EXPECT_EQ(client.handlePool().createdCount(), 1u);
    EXPECT_FALSE(server.requests().back().headers.has("X-Only-Once"));
}

TEST(SyncFailure, ProgressCallbackCanStopATransfer) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        out.stall();
    });
    CurlHttpClient client(oneHandle());

    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setProgressCallback([](const TransferProgress&) { return ProgressAction::Abort; });
    EXPECT_THROW(client.makeRequest(std::move(request)), HttpRequestCancelledException);
}

TEST(SyncFailure, ThrowingProgressCallbackLetsTheTransferFinish) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(200, "OK", {}, std::string(50'000, 'p'));
    });
    CurlHttpClient client(oneHandle());

    int calls = 0;
    HttpRequest request(HttpMethod::GET, server.url("/"));
    request.setProgressCallback([&calls](const TransferProgress&) -> ProgressAction {
        ++calls;
        throw std::runtime_error("bug in a progress bar");
    });
    EXPECT_EQ(client.makeRequest(std::move(request)).getBodyAsString().size(), 50'000u);
    EXPECT_GT(calls, 0);
}

TEST(SyncFailure, BodyStreamThatFailsMidReadFailsTheTransfer) {
    ScriptedHttpServer server;
    CurlHttpClient client(oneHandle());

    EXPECT_EQ(outcomeOf([&] {
                  HttpRequest request(HttpMethod::POST, server.url("/"));
                  request.setRequestBody(std::make_unique<FailingBody>(1000));
                  client.makeRequest(std::move(request));
              }),
              "curl " + std::to_string(CURLE_READ_ERROR));
}

TEST(SyncFailure, ResponseStreamThatGoesBadFailsAsAWriteError) {
    ScriptedHttpServer server([](const ReceivedRequest&, Responder& out) {
        out.respond(200, "OK", {}, std::string(100'000, 'r'));
    });
    CurlHttpClient client(oneHandle());

    EXPECT_EQ(outcomeOf([&] {
                  client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")),
                                     HttpResponse(std::make_unique<FullBody>(10)));
              }),
              "curl " + std::to_string(CURLE_WRITE_ERROR));
}

TEST(SyncFailure, SynchronousRequestsStartNoThread) {
    ScriptedHttpServer server;
    CurlHttpClient client(oneHandle());
    client.makeRequest(HttpRequest(HttpMethod::GET, server.url("/")));
    EXPECT_FALSE(client.hasIOExecutors());
    // Nor does what the destructor does first: with nothing running there is nothing to cancel,
    // and no executor pool is made for it (the destructor allocates nothing that could fail).
    client.cancelAllAsyncRequests();
    EXPECT_FALSE(client.hasIOExecutors());
}

TEST(SyncFailure, ZeroLimitsAreRefusedWhenTheClientIsBuilt) {
    EXPECT_THROW(CurlHttpClient(ClientConfiguration().setMaxThreads(0)), std::invalid_argument);
    EXPECT_THROW(CurlHttpClient(ClientConfiguration().setMaxRequestsPerThread(0)),
                 std::invalid_argument);
}

}  // namespace
