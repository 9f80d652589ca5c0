// A failure is a value that a host keeps: each one the client throws or delivers must outlive
// the bundle that made it, also in a runtime that unloads bundles. The DS runtimes in use keep a
// bundle's library loaded, which would hide a failure that still points into the bundle's code,
// so these tests unload it themselves.
#include "BundleEntryPoints.hpp"

#include <foundation/httpclient_core/AsyncOutcome.hpp>
#include <foundation/httpclient_core/FailureCode.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <httpclient/host/BundleHost.hpp>

#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TableComponentContext.hpp>
#include <testsupport/UnusedPort.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bundletest {
namespace {

using namespace foundation::httpclient_core;
using namespace std::chrono_literals;

// Direct, but throws for one path: a request start that fails after the client took it over.
class SelectiveProxySelector final : public foundation::httpproxy::ProxySelector {
public:
    static constexpr const char* THROWS = "/selector-throws";

    std::vector<foundation::httpproxy::Proxy> selectProxies(const std::string& url) const override {
        if (url.find(THROWS) != std::string::npos) {
            throw std::runtime_error("no proxy for " + url);
        }
        return {foundation::httpproxy::Proxy::NO_PROXY};
    }
};

// One kept failure and what it must still show once its bundle is gone.
struct KeptFailure {
    std::string label;
    std::exception_ptr failure;
    std::function<void(const std::exception_ptr&)> check;
};

void expectFailedWithCode(const std::exception_ptr& failure, int code) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestFailedException& e) {
        EXPECT_EQ(failureCodeOf(e).value_or(FailureCode{}).value, code) << e.what();
    }
}

void expectTimedOut(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestTimeoutException& e) {
        EXPECT_STREQ(e.what(), "HTTP request timed out");
        EXPECT_EQ(failureCodeOf(e).value_or(FailureCode{}).value, 28) << e.detail();
    }
}

void expectCancelled(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestCancelledException& e) {
        EXPECT_STREQ(e.what(), "HTTP request cancelled");
    }
}

void expectRefusedSetting(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("maxRedirects"), std::string::npos) << e.what();
    }
}

void expectBrokenPromise(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

std::exception_ptr failureOfCall(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
}

// A handler that hands its outcome to a promise.
CompletionHandler into(std::promise<std::exception_ptr>& outcome) {
    return [&outcome](HttpRequest, HttpResponse, std::exception_ptr error) {
        outcome.set_value(error);
    };
}

std::exception_ptr waitFor(std::promise<std::exception_ptr>& outcome) {
    auto future = outcome.get_future();
    if (future.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return nullptr;
    }
    return future.get();
}

ClientConfiguration withTransferTimeout(std::chrono::milliseconds timeout) {
    ClientConfiguration configuration;
    configuration.setTransferTimeout(timeout);
    return configuration;
}

// Every kind of failure, from both roads, made by a client of the given bundle. The server
// stalls on "/hang" and answers everything else.
std::vector<KeptFailure> failuresOf(HttpClient& client,
                                    const testsupport::ScriptedHttpServer& server,
                                    const testsupport::UnusedPort& refused) {
    std::vector<KeptFailure> kept;
    const auto hang = [&] { return HttpRequest(HttpMethod::GET, server.url("/hang")); };
    ClientConfiguration invalid;
    invalid.setMaxRedirects(-2);

    kept.push_back({"sync refused", failureOfCall([&] {
                        client.makeRequest(HttpRequest(HttpMethod::GET, refused.url()));
                    }),
                    [](const auto& f) { expectFailedWithCode(f, 7); }});
    kept.push_back({"sync time-out", failureOfCall([&] {
                        HttpRequest request = hang();
                        request.setClientConfiguration(withTransferTimeout(100ms));
                        client.makeRequest(std::move(request));
                    }),
                    expectTimedOut});
    kept.push_back({"sync refused setting", failureOfCall([&] {
                        HttpRequest request(HttpMethod::GET, server.url("/"));
                        request.setClientConfiguration(invalid);
                        client.makeRequest(std::move(request));
                    }),
                    expectRefusedSetting});

    std::promise<std::exception_ptr> refusedOutcome;
    client.makeAsyncRequest(HttpRequest(HttpMethod::GET, refused.url()), into(refusedOutcome));
    kept.push_back({"async refused", waitFor(refusedOutcome),
                    [](const auto& f) { expectFailedWithCode(f, 7); }});

    std::promise<std::exception_ptr> timeoutOutcome;
    HttpRequest slow = hang();
    slow.setClientConfiguration(withTransferTimeout(100ms));
    client.makeAsyncRequest(std::move(slow), into(timeoutOutcome));
    kept.push_back({"async time-out", waitFor(timeoutOutcome), expectTimedOut});

    std::promise<std::exception_ptr> cancelOutcome;
    const RequestId started = client.makeAsyncRequest(hang(), into(cancelOutcome));
    client.cancelAsyncRequest(started);
    kept.push_back({"async cancelled", waitFor(cancelOutcome), expectCancelled});

    HttpRequest refusedSetting(HttpMethod::GET, server.url("/"));
    refusedSetting.setClientConfiguration(invalid);
    kept.push_back({"async refused setting", failureOfCall([&] {
                        client.makeAsyncRequest(
                            std::move(refusedSetting),
                            [](HttpRequest, HttpResponse, std::exception_ptr) {});
                    }),
                    expectRefusedSetting});

    // A request whose start fails inside the client, after it took the handler over (the
    // proxy selector throws): the task is destroyed uncalled there and stores a broken promise.
    CompletionHandler::Task task([](HttpRequest, HttpResponse, std::exception_ptr) {});
    auto broken = task.get_future();
    EXPECT_THROW(client.makeAsyncRequest(
                     HttpRequest(HttpMethod::GET, server.url(SelectiveProxySelector::THROWS)),
                     CompletionHandler(std::move(task))),
                 std::runtime_error);
    kept.push_back({"broken promise", failureOfCall([&] { broken.get(); }), expectBrokenPromise});

    // The outcome the base's own future and waitAll hand over.
    std::vector<AsyncResponse> pending;
    pending.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, refused.url())));
    auto outcomes = waitAll(std::move(pending));
    kept.push_back({"waitAll refused", outcomes.at(0).error,
                    [](const auto& f) { expectFailedWithCode(f, 7); }});
    return kept;
}

void checkEach(std::vector<KeptFailure>& kept) {
    for (auto& entry : kept) {
        SCOPED_TRACE(entry.label);
        ASSERT_TRUE(entry.failure);
        entry.check(entry.failure);
        entry.failure = nullptr;  // the object's destructor runs here, after the bundle went
    }
}

class FailureLifetimeTest : public ::testing::Test {
protected:
    testsupport::ScriptedHttpServer server_{
        [](const testsupport::ReceivedRequest& request, testsupport::Responder& out) {
            if (request.target == "/hang") {
                out.stall();
            } else {
                out.respond(200, "OK", {{"Content-Type", "text/plain"}}, "kept");
            }
        }};
    testsupport::UnusedPort refused_;
    std::shared_ptr<cppmicroservices::logservice::LogService> log_ =
        std::make_shared<testsupport::RecordingLogService>();
    std::shared_ptr<foundation::httpproxy::ProxySelector> noProxy_ =
        std::make_shared<SelectiveProxySelector>();
};

TEST_F(FailureLifetimeTest, EveryFailureOutlivesTheUnloadedBundle) {
    BundleEntryPoints entryPoints;
    std::vector<KeptFailure> kept;
    std::optional<HttpResponse> response;
    // The client runs on a thread of its own that ends before the unload: a thread that ran
    // the bundle's code holds the library until it ends (its thread-local destructors).
    std::thread([&] {
        auto context = std::make_shared<testsupport::TableComponentContext>();
        context->services["libcurlInitializer"] = std::make_shared<
            foundation::httpclient_core::libcurlinitializer::GlobalLibCurlInitializer>();
        context->services["ProxySelector"] = noProxy_;
        context->services["Logger"] = log_;
        auto* instance = entryPoints.newInstance();
        ASSERT_NE(instance, nullptr);
        instance->CreateInstanceAndBindReferences(context);
        instance->Activate();
        {
            const auto map = instance->GetInterfaceMap();
            ASSERT_TRUE(map && map->size() == 1u);
            auto& client = *static_cast<HttpClient*>(map->begin()->second.get());
            kept = failuresOf(client, server_, refused_);
            response = client.makeRequest(HttpRequest(HttpMethod::GET, server_.url("/")));
        }
        instance->Deactivate();
        instance->UnbindReferences();
        entryPoints.deleteInstance(instance);
    }).join();
    entryPoints.close();
    ASSERT_FALSE(BundleEntryPoints::isLoaded())
        << "the bundle stayed loaded: this test would prove nothing";

    checkEach(kept);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->getStatusCode(), 200);
    EXPECT_EQ(response->getBodyAsString(), "kept");
    EXPECT_EQ(response->getHeaders().getHeader("Content-Type").value_or(""), "text/plain");
    response.reset();
}

// Through the framework in use, as a host writes it: the failures are looked at after the
// client, the host and its framework are gone.
TEST_F(FailureLifetimeTest, EveryFailureOutlivesTheHost) {
    std::vector<KeptFailure> kept;
    {
        httpclient::host::BundleHost::Settings settings;
        settings.logService = log_;
        settings.proxySelector = noProxy_;
        httpclient::host::BundleHost host(settings);
        std::shared_ptr<HttpClient> client = host.makeClient();
        kept = failuresOf(*client, server_, refused_);
    }
    checkEach(kept);
}

}  // namespace
}  // namespace bundletest
