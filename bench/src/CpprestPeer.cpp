/*
 * Drives cpprestsdk's task-based client for single blocking GETs, for many GETs with a bounded
 * number in flight, and for timing one asynchronous GET. The windowed run starts several chains
 * that draw on one shared counter, and each chain issues its next request from the continuation of
 * the last. Every public call blocks until its tasks have ended.
 */
#include "Peers.hpp"

#include <cpprest/http_client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace httpclient::bench {

namespace {

web::http::client::http_client_config configFor(const std::string& caFile) {
    web::http::client::http_client_config config;
    if (!caFile.empty()) {
        // The callback runs later, when a TLS context is set up, so it holds its own copy of the
        // path.
        config.set_ssl_context_callback(
            [caFile](boost::asio::ssl::context& context) { context.load_verify_file(caFile); });
    }
    return config;
}

}  // namespace

struct CpprestPeer::Impl {
    Impl(const std::string& baseUrl, const std::string& caFile)
        : client(utility::conversions::to_string_t(baseUrl), configFor(caFile)) {}

    // `left` is held by reference and must outlive the chain. Returning a task from the
    // continuation makes the outer task end only when the whole chain has.
    pplx::task<void> chain(const utility::string_t& path, std::atomic<long>& left) {
        return client.request(web::http::methods::GET, path)
            .then([](web::http::http_response response) { return response.extract_vector(); })
            .then([this, path, &left](std::vector<unsigned char>) {
                // fetch_sub returns the value before the subtraction. With total 10 and window 4,
                // left starts at 6: the finishers that see 6 to 1 start another request, and the
                // four that see 0 or less end their chains.
                if (left.fetch_sub(1) > 0) {
                    return chain(path, left);
                }
                return pplx::task_from_result();
            });
    }

    web::http::client::http_client client;
};

CpprestPeer::CpprestPeer(const std::string& baseUrl, const std::string& caFile)
    : impl_(std::make_unique<Impl>(baseUrl, caFile)) {}

CpprestPeer::~CpprestPeer() = default;

long CpprestPeer::get(const std::string& path, std::string& body) {
    web::http::http_response response =
        impl_->client.request(web::http::methods::GET, utility::conversions::to_string_t(path))
            .get();
    const std::vector<unsigned char> bytes = response.extract_vector().get();
    body.assign(bytes.begin(), bytes.end());
    return response.status_code();
}

void CpprestPeer::getWindowed(const std::string& path, std::size_t total, std::size_t window) {
    // Each chain starts its next request when one finishes, while unclaimed ones are left.
    const std::size_t started = std::min(window, total);
    // Signed, because each ending chain takes it below zero; in that example it finishes at -4.
    std::atomic<long> left{static_cast<long>(total - started)};
    std::vector<pplx::task<void>> chains;
    const utility::string_t target = utility::conversions::to_string_t(path);
    for (std::size_t i = 0; i < started; ++i) {
        chains.push_back(impl_->chain(target, left));
    }
    pplx::when_all(chains.begin(), chains.end()).wait();
}

double CpprestPeer::asyncLatency(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    // Written by the last continuation once the body is complete, so the waiting thread's wake-up
    // is not counted. wait() makes the value ready to read.
    std::chrono::steady_clock::time_point done;
    impl_->client.request(web::http::methods::GET, utility::conversions::to_string_t(path))
        .then([](web::http::http_response response) { return response.extract_vector(); })
        .then([&done](std::vector<unsigned char>) { done = std::chrono::steady_clock::now(); })
        .wait();
    return std::chrono::duration<double>(done - start).count();
}

}  // namespace httpclient::bench
