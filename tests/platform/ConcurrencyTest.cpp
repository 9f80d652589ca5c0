#include <foundation/certificates/TrustStore.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>

#include "InMemoryTls.hpp"

#include <testsupport/Gate.hpp>
#include <testsupport/TestPki.hpp>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using testsupport::Gate;
using testsupport::runTogether;
using testsupport::TestPki;

TEST(TrustStoreConcurrency, OneStoreAttachedToManyContextsAtOnce) {
    const TestPki& pki = TestPki::shared();
    foundation::certificates::TrustStore store;
    const auto dir = std::filesystem::temp_directory_path();
    const auto file = platformtest::writeFile(
        dir.string(), "platform_concurrency_ca_" + std::to_string(::getpid()) + ".pem",
        pki.ca().certificatePem());
    store.addCertificatesFromFile(file);
    std::filesystem::remove(file);
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 10;
    std::atomic<int> trusted{0};
    runTogether(THREADS, [&](int) {
        for (int r = 0; r < ROUNDS; ++r) {
            auto context = platformtest::makeVerifyingClientContext();
            foundation::certificates::attachTrustStoreToSSLCTX(store, context.get());
            if (platformtest::handshake(context.get(),
                                        pki.identity(testsupport::ServerCertificate::Valid))) {
                ++trusted;
            }
        }
    });
    EXPECT_EQ(trusted.load(), THREADS * ROUNDS);
}

// Clients made on many threads share the system store while another thread refreshes it:
// every caller gets a whole store, never one half loaded or freed under it.
TEST(TrustStoreConcurrency, SharedSystemStoreTakenAndRefreshedAtOnce) {
    using foundation::certificates::TrustStore;
    const TestPki& pki = TestPki::shared();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("platform_concurrency_store_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "empty");
    const auto file = platformtest::writeFile(dir.string(), "ca.pem", pki.ca().certificatePem());
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir / "empty").c_str(), 1);

    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20;
    std::atomic<int> whole{0};
    runTogether(THREADS, [&](int t) {
        for (int r = 0; r < ROUNDS; ++r) {
            if (t == 0) {
                TrustStore::refreshSystemStore();
            }
            const auto store = TrustStore::systemStore(TrustStore::Usage::ServerAuthentication);
            if (store && store->size() == 1) {
                ++whole;
            }
        }
    });
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    TrustStore::refreshSystemStore();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(whole.load(), THREADS * ROUNDS);
}

TEST(LibCurlInitializerConcurrency, InstancesComeAndGoFromManyThreads) {
    using foundation::httpclient_core::libcurlinitializer::GlobalLibCurlInitializer;
    constexpr int THREADS = 8;
    std::atomic<int> handlesMade{0};
    runTogether(THREADS, [&](int) {
        for (int r = 0; r < 20; ++r) {
            GlobalLibCurlInitializer initializer;
            // While any instance lives, libcurl is usable.
            if (CURL* easy = curl_easy_init()) {
                ++handlesMade;
                curl_easy_cleanup(easy);
            }
        }
    });
    EXPECT_EQ(handlesMade.load(), THREADS * 20);
}

// A client that completes each request on a thread of its own, as the real one does on its
// callback thread.
class ThreadedClient : public foundation::httpclient_core::HttpClient {
public:
    ~ThreadedClient() override {
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    std::shared_ptr<foundation::httpproxy::ProxySelector> getProxySelector() const override {
        return nullptr;
    }
    void setProxySelector(std::shared_ptr<foundation::httpproxy::ProxySelector>) override {}
    void cancelAsyncRequest(const foundation::httpclient_core::RequestId&) override {}
    void cancelAllAsyncRequests() override {}
    void setClientConfiguration(const foundation::httpclient_core::ClientConfiguration&) override {}
    foundation::httpclient_core::ClientConfiguration getClientConfiguration() const override {
        return {};
    }

protected:
    void makeRequestImpl(const foundation::httpclient_core::HttpRequest&,
                         foundation::httpclient_core::HttpResponse&) const override {}
    void makeAsyncRequestImpl(
        foundation::httpclient_core::HttpRequest request,
        foundation::httpclient_core::HttpResponse response,
        foundation::httpclient_core::RequestId id,
        foundation::httpclient_core::CompletionHandler handler) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([request = std::move(request), response = std::move(response), id,
                               handler = std::move(handler)]() mutable {
            response.setResponseCode(static_cast<foundation::httpclient_core::HttpResponseCode>(
                200 + static_cast<int>(id)));
            response.getResponseBody() << "body " << id;
            handler(std::move(request), std::move(response), nullptr);
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::thread> threads_;
};

TEST(HttpClientConcurrency, FuturesCompletedOnOtherThreadsAndIdsUnique) {
    ThreadedClient client;
    constexpr int CALLERS = 4;
    constexpr int PER_CALLER = 5;
    Gate gate;
    std::vector<std::future<std::vector<foundation::httpclient_core::AsyncResponse>>> callers;
    for (int c = 0; c < CALLERS; ++c) {
        callers.push_back(std::async(std::launch::async, [&] {
            gate.pass();
            std::vector<foundation::httpclient_core::AsyncResponse> mine;
            for (int i = 0; i < PER_CALLER; ++i) {
                mine.push_back(client.makeAsyncRequest(foundation::httpclient_core::HttpRequest(
                    foundation::httpclient_core::HttpMethod::GET, "http://127.0.0.1/")));
            }
            return mine;
        }));
    }
    gate.open();
    std::vector<bool> seen(CALLERS * PER_CALLER, false);
    for (auto& caller : callers) {
        for (auto& async : caller.get()) {
            ASSERT_LT(async.id, seen.size());
            EXPECT_FALSE(seen[async.id]) << "id " << async.id << " given twice";
            seen[async.id] = true;
            ASSERT_EQ(async.response.wait_for(60s), std::future_status::ready);
            const auto response = async.response.get();
            EXPECT_EQ(response.getStatusCode(), 200 + static_cast<int>(async.id));
            EXPECT_EQ(response.getBodyAsString(), "body " + std::to_string(async.id));
        }
    }
}

}  // namespace
