#include <foundation/httpclient_core/AsyncOutcome.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace foundation::httpclient_core;
using namespace std::chrono_literals;

// Runs call, which must throw std::future_error with the code expected.
template <typename Call>
void expectFutureError(Call&& call, std::future_errc expected) {
    // An exception of another type is not caught here. It leaves the helper and fails the running
    // test through GoogleTest.
    try {
        call();
        // ADD_FAILURE is not fatal, so the calling test goes on to its remaining checks.
        ADD_FAILURE() << "no exception";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), expected);
    }
}

// A client whose transfers are decided by the test: the base class under test does the rest.
class ScriptedClient : public HttpClient {
public:
    using AsyncScript =
        std::function<void(HttpRequest, HttpResponse, RequestId, CompletionHandler)>;

    // The script runs inside makeAsyncRequest on the calling thread, so whatever it does with the
    // handler has happened before that call returns, unless it stores the handler.
    explicit ScriptedClient(AsyncScript script) : script_(std::move(script)) {}

    std::shared_ptr<foundation::httpproxy::ProxySelector> getProxySelector() const override {
        return nullptr;
    }
    void setProxySelector(std::shared_ptr<foundation::httpproxy::ProxySelector>) override {}
    // Cancelling does nothing here, so a handler ends only by what the script does with it.
    void cancelAsyncRequest(const RequestId&) override {}
    void cancelAllAsyncRequests() override {}
    void setClientConfiguration(const ClientConfiguration&) override {}
    ClientConfiguration getClientConfiguration() const override { return {}; }

    // Ids in the order the implementation received them, to compare with the ids returned to
    // callers. Mutable because makeAsyncRequestImpl is const.
    mutable std::vector<RequestId> ids;

protected:
    // Echoes the URL into the body, which proves that the caller's request arrived and that the
    // response filled in here is the one returned. The script plays no part in synchronous
    // requests.
    void makeRequestImpl(const HttpRequest& request, HttpResponse& response) const override {
        response.setResponseCodeAndReason(HttpResponseCode::Created, "Created");
        response.getResponseBody() << request.getURL().toAsciiString();
    }
    void makeAsyncRequestImpl(HttpRequest request, HttpResponse response, RequestId id,
                              CompletionHandler handler) const override {
        // Recorded before the script runs, so the id is kept even when the script throws.
        ids.push_back(id);
        script_(std::move(request), std::move(response), id, std::move(handler));
    }

private:
    AsyncScript script_;
};

HttpRequest get() {
    return HttpRequest(HttpMethod::GET, "http://127.0.0.1/x");
}

// Completes the request immediately with status 200 and a null exception_ptr, which is how a
// handler is told that nothing failed.
void succeed(HttpRequest request, HttpResponse response, RequestId, CompletionHandler handler) {
    response.setResponseCode(HttpResponseCode::OK);
    handler(std::move(request), std::move(response), nullptr);
}

TEST(HttpClient, SynchronousRequestReturnsWhatTheImplementationFilledIn) {
    ScriptedClient client(succeed);
    const HttpResponse response = client.makeRequest(get());
    EXPECT_EQ(response.getResponseCode(), HttpResponseCode::Created);
    EXPECT_EQ(response.getReasonPhrase(), "Created");
    EXPECT_EQ(response.getBodyAsString(), "http://127.0.0.1/x");
}

// The three overloads draw from one counter: handler only gives 0, future only gives 1, and the
// form with a prepared response gives 2. The ids the implementation saw must match those returned.
TEST(HttpClient, RequestIdsCountUpFromZeroOverEveryAsyncForm) {
    ScriptedClient client(succeed);
    EXPECT_EQ(client.makeAsyncRequest(get(), CompletionHandler([](auto&&...) {})), 0u);
    EXPECT_EQ(client.makeAsyncRequest(get()).id, 1u);
    EXPECT_EQ(client.makeAsyncRequest(get(), HttpResponse(), CompletionHandler([](auto&&...) {})),
              2u);
    EXPECT_EQ(client.ids, (std::vector<RequestId>{0, 1, 2}));
}

TEST(HttpClient, FutureCarriesTheResponse) {
    ScriptedClient client(succeed);
    auto async = client.makeAsyncRequest(get());
    // A zero wait suffices because succeed has already called the handler. Being fatal, the check
    // also keeps get() from blocking forever if the future were not ready.
    ASSERT_EQ(async.response.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(async.response.get().getResponseCode(), HttpResponseCode::OK);
}

TEST(HttpClient, FutureCarriesTheFailure) {
    ScriptedClient client(
        [](HttpRequest request, HttpResponse response, RequestId, CompletionHandler handler) {
            // The error travels as an argument, not as a throw, yet it must come out of get() with
            // its original type.
            handler(std::move(request), std::move(response),
                    std::make_exception_ptr(HttpRequestTimeoutException()));
        });
    auto async = client.makeAsyncRequest(get());
    EXPECT_THROW(async.response.get(), HttpRequestTimeoutException);
}

TEST(HttpClient, HandlerDroppedUncalledBreaksThePromise) {
    // The handler is a by-value parameter, so it is destroyed uncalled when the script returns.
    // The waiting side then gets broken_promise instead of hanging.
    ScriptedClient client([](HttpRequest, HttpResponse, RequestId, CompletionHandler) {});
    auto async = client.makeAsyncRequest(get());
    expectFutureError([&] { async.response.get(); }, std::future_errc::broken_promise);
}

// An exception from the implementation leaves makeAsyncRequest itself, so the caller never
// receives a future to look at.
TEST(HttpClient, FailureToStartReachesTheCaller) {
    ScriptedClient client([](HttpRequest, HttpResponse, RequestId, CompletionHandler) {
        throw std::runtime_error("cannot start");
    });
    EXPECT_THROW(client.makeAsyncRequest(get()), std::runtime_error);
}

TEST(CompletionHandler, SecondCallThrows) {
    int calls = 0;
    CompletionHandler handler([&](HttpRequest, HttpResponse, std::exception_ptr) { ++calls; });
    auto future = handler.getFuture();
    handler(get(), HttpResponse(), nullptr);
    // The second call must be refused before the callable runs, which is why calls stays at 1, and
    // the outcome already stored in the future is left untouched.
    expectFutureError([&] { handler(get(), HttpResponse(), nullptr); },
                      std::future_errc::promise_already_satisfied);
    EXPECT_EQ(calls, 1);
    EXPECT_NO_THROW(future.get());
}

TEST(CompletionHandler, FutureTakenAfterTheCallHoldsItsOutcome) {
    struct Case {
        const char* name;
        bool throws;
        bool readyTask;  // made from a std::packaged_task rather than a plain callable
    };
    for (const Case& c :
         {Case{"callable succeeds", false, false}, Case{"callable throws", true, false},
          Case{"task succeeds", false, true}, Case{"task throws", true, true}}) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto body = [&](HttpRequest, HttpResponse, std::exception_ptr) {
            ++calls;
            if (c.throws) {
                throw std::logic_error("handler");
            }
        };
        CompletionHandler handler = c.readyTask ? CompletionHandler(CompletionHandler::Task(body))
                                                : CompletionHandler(body);
        if (c.throws) {
            EXPECT_THROW(handler(get(), HttpResponse(), nullptr), std::logic_error);
        } else {
            EXPECT_NO_THROW(handler(get(), HttpResponse(), nullptr));
        }
        EXPECT_TRUE(handler);
        auto future = handler.getFuture();
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
        if (c.throws) {
            EXPECT_THROW(future.get(), std::logic_error);
        } else {
            EXPECT_NO_THROW(future.get());
        }
        expectFutureError([&] { handler.getFuture(); }, std::future_errc::future_already_retrieved);
        expectFutureError([&] { handler(get(), HttpResponse(), nullptr); },
                          std::future_errc::promise_already_satisfied);
        EXPECT_EQ(calls, 1);
    }
}

TEST(CompletionHandler, DroppedUncalledBreaksTheFuturesPromise) {
    // Declared outside the block so that it outlives both handlers.
    std::future<void> future;
    {
        CompletionHandler handler([](HttpRequest, HttpResponse, std::exception_ptr) {});
        future = handler.getFuture();
        // The move carries the promise along with the callable. The future stays connected to it
        // and breaks only when moved is destroyed at the end of the block.
        CompletionHandler moved(std::move(handler));
    }
    expectFutureError([&] { future.get(); }, std::future_errc::broken_promise);
}

// Default-constructed and moved-from handlers hold no task. Calling one raises a
// std::future_error, with no_state checked for the default-constructed one, rather than quietly
// doing nothing.
TEST(CompletionHandler, EmptyOrMovedFromHandlerThrows) {
    CompletionHandler empty;
    EXPECT_FALSE(empty);
    expectFutureError([&] { empty(get(), HttpResponse(), nullptr); }, std::future_errc::no_state);
    CompletionHandler from([](HttpRequest, HttpResponse, std::exception_ptr) {});
    CompletionHandler to(std::move(from));
    EXPECT_TRUE(to);
    // A moved-from handler is empty: calling it is the point of this check.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_THROW(from(get(), HttpResponse(), nullptr), std::future_error);
}

// One throw is seen twice: the code that called the handler gets the exception, and the same
// exception is stored for whoever holds the future.
TEST(CompletionHandler, WhatTheCallableThrowsReachesCallerAndFuture) {
    CompletionHandler handler(
        [](HttpRequest, HttpResponse, std::exception_ptr) { throw std::logic_error("handler"); });
    auto future = handler.getFuture();
    EXPECT_THROW(handler(get(), HttpResponse(), nullptr), std::logic_error);
    EXPECT_THROW(future.get(), std::logic_error);
}

// A handler built from a ready Task must let exceptions through to its caller just like one built
// from a plain callable.
TEST(CompletionHandler, ReadyTaskThatThrowsReachesTheCaller) {
    CompletionHandler handler(CompletionHandler::Task(
        [](HttpRequest, HttpResponse, std::exception_ptr) { throw std::logic_error("task"); }));
    EXPECT_THROW(handler(get(), HttpResponse(), nullptr), std::logic_error);
}

TEST(CompletionHandler, ReadyTaskWhoseFutureWasTakenFirstKeepsItsOutcomeThere) {
    CompletionHandler::Task task(
        [](HttpRequest, HttpResponse, std::exception_ptr) { throw std::logic_error("task"); });
    std::future<void> future = task.get_future();
    CompletionHandler handler(std::move(task));
    EXPECT_NO_THROW(handler(get(), HttpResponse(), nullptr));
    EXPECT_THROW(future.get(), std::logic_error);
    expectFutureError([&] { handler.getFuture(); }, std::future_errc::future_already_retrieved);
}

// All three arguments must reach the callable even when there is an error: the response still
// carries its 404 beside the non-null exception_ptr.
TEST(CompletionHandler, PassesRequestResponseAndError) {
    std::string url;
    int status = 0;
    bool failed = false;
    CompletionHandler handler(
        [&](HttpRequest request, HttpResponse response, std::exception_ptr error) {
            url = request.getURL().toAsciiString();
            status = response.getStatusCode();
            failed = error != nullptr;
        });
    HttpResponse response;
    response.setResponseCode(HttpResponseCode::NotFound);
    handler(get(), std::move(response), std::make_exception_ptr(HttpRequestCancelledException()));
    EXPECT_EQ(url, "http://127.0.0.1/x");
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(failed);
}

// A free function as a handler.
int freeHandlerCalls = 0;
// A plain function cannot capture, so it counts its calls in a namespace-level variable that the
// test resets before use.
void freeHandler(HttpRequest, HttpResponse, std::exception_ptr) {
    ++freeHandlerCalls;
}

// Checked by the compiler alone; at run time the test has nothing to do. A callable may take its
// arguments by const reference or return a value and still convert.
TEST(CompletionHandler, ConvertsFromAnyCallableWithTheSignature) {
    auto byValue = [](HttpRequest, HttpResponse, std::exception_ptr) {};
    auto byReference = [](const HttpRequest&, const HttpResponse&, const std::exception_ptr&) {};
    auto returning = [](HttpRequest, HttpResponse, std::exception_ptr) { return true; };
    auto wrongSignature = [](HttpResponse) {};
    static_assert(std::is_convertible_v<decltype(byValue), CompletionHandler>);
    static_assert(std::is_convertible_v<decltype(byReference), CompletionHandler>);
    static_assert(std::is_convertible_v<decltype(returning), CompletionHandler>);
    static_assert(std::is_convertible_v<decltype(&freeHandler), CompletionHandler>);
    static_assert(
        std::is_convertible_v<std::function<CompletionHandler::Signature>, CompletionHandler>);
    static_assert(!std::is_convertible_v<decltype(wrongSignature), CompletionHandler>);
    // Rejection has to show in the type traits, not as an error inside the constructor body, so
    // that overloads of makeAsyncRequest can be told apart.
    static_assert(!std::is_constructible_v<CompletionHandler, decltype(wrongSignature)>);
    static_assert(!std::is_convertible_v<int, CompletionHandler>);
    // A ready-made task still needs saying so.
    static_assert(std::is_constructible_v<CompletionHandler, CompletionHandler::Task>);
    static_assert(!std::is_convertible_v<CompletionHandler::Task, CompletionHandler>);
}

// Passing a callable directly relies on the implicit conversion to CompletionHandler. Since
// succeed completes in place, the captured locals are still alive when the handlers run.
TEST(CompletionHandler, LambdaGoesStraightToMakeAsyncRequest) {
    ScriptedClient client(succeed);
    std::vector<int> statuses;
    client.makeAsyncRequest(get(), [&](HttpRequest, HttpResponse response, std::exception_ptr) {
        statuses.push_back(response.getStatusCode());
    });
    // Move-only state travels with the callable.
    auto owned = std::make_unique<int>(7);
    // Capturing a unique_ptr makes this lambda move-only, which std::function could not hold. It
    // adds 7 to the status 200, giving the 207 expected below.
    client.makeAsyncRequest(get(), HttpResponse(),
                            [&, owned = std::move(owned)](const HttpRequest&, HttpResponse response,
                                                          const std::exception_ptr&) {
                                statuses.push_back(response.getStatusCode() + *owned);
                            });
    freeHandlerCalls = 0;
    client.makeAsyncRequest(get(), &freeHandler);
    EXPECT_EQ(statuses, (std::vector<int>{200, 207}));
    EXPECT_EQ(freeHandlerCalls, 1);
}

TEST(WaitAll, GivesEveryOutcomeInRequestOrder) {
    // Request 1 fails, request 2 is dropped uncalled; 0 and 3 succeed on another thread while
    // waitAll waits.
    std::vector<std::pair<RequestId, CompletionHandler>> held;
    // Requests 1 and 2 are settled while they are being made, before waitAll starts. The handlers
    // of 0 and 3 are moved into held, which keeps their promises open.
    ScriptedClient client(
        [&](HttpRequest request, HttpResponse response, RequestId id, CompletionHandler handler) {
            if (id == 1) {
                handler(std::move(request), std::move(response),
                        std::make_exception_ptr(HttpRequestTimeoutException()));
            } else if (id == 2) {
                // dropped: its promise breaks
            } else {
                held.emplace_back(id, std::move(handler));
            }
        });
    std::vector<AsyncResponse> pending;
    for (int i = 0; i < 4; ++i) {
        pending.push_back(client.makeAsyncRequest(get()));
    }
    // From here until the join only this thread touches held, so it needs no lock.
    std::thread completer([&held] {
        for (auto& [id, handler] : held) {
            HttpResponse response;
            // The status encodes the id, 200 for request 0 and 203 for request 3, so a response
            // attached to the wrong request would show.
            response.setResponseCode(static_cast<HttpResponseCode>(200 + static_cast<int>(id)));
            handler(get(), std::move(response), nullptr);
        }
    });
    const std::vector<AsyncOutcome> outcomes = waitAll(std::move(pending));
    completer.join();

    ASSERT_EQ(outcomes.size(), 4u);
    // Results follow the order of the requests, not of completion, which here is 1, 2, 0, 3.
    for (RequestId id = 0; id < 4; ++id) {
        EXPECT_EQ(outcomes[id].id, id);
    }
    EXPECT_TRUE(outcomes[0].succeeded());
    EXPECT_EQ(outcomes[0].response.getStatusCode(), 200);
    EXPECT_THROW(std::rethrow_exception(outcomes[1].error), HttpRequestTimeoutException);
    try {
        std::rethrow_exception(outcomes[2].error);
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    EXPECT_TRUE(outcomes[3].succeeded());
    EXPECT_EQ(outcomes[3].response.getStatusCode(), 203);
}

TEST(WaitAll, UsedFutureAndEmptySetAreOutcomesToo) {
    EXPECT_TRUE(waitAll({}).empty());
    ScriptedClient client(succeed);
    std::vector<AsyncResponse> pending;
    pending.push_back(client.makeAsyncRequest(get()));
    // Taking the value leaves the future without a shared state. waitAll must report that as a
    // no_state error in this entry instead of throwing out of the whole call.
    pending.back().response.get();
    const std::vector<AsyncOutcome> outcomes = waitAll(std::move(pending));
    ASSERT_EQ(outcomes.size(), 1u);
    try {
        std::rethrow_exception(outcomes[0].error);
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::no_state);
    }
}

}  // namespace
