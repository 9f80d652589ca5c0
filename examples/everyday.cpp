// Everyday requests of a host, each in a function of its own: query parameters with a bearer
// token, a JSON POST, a download to a file with progress, many requests at once (with a limit
// on how many run at once), settings for one request, repeats, and a client with an HSTS cache.
// docs/everyday.md shows these functions; CI builds the program and runs it against a loopback
// server.
//   everyday URL DOWNLOAD_FILE
#include <httpclient/host/BundleHost.hpp>

#include <foundation/httpclient_core/AsyncOutcome.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace foundation::httpclient_core;

// Query parameters: names and values are percent-encoded, so any text is safe in them. The
// bearer token goes in the Authorization header (never on to another host a redirect names).
HttpResponse search(const HttpClient& client, const std::string& url) {
    const URL withQuery = URL(url).withQuery({{"q", "two words & more"}, {"page", "2"}});
    HttpRequest request(HttpMethod::GET, withQuery);
    request.setBearerToken("eyJhbGciOiJIUzI1NiJ9.e30.c2lnbmF0dXJl");
    return client.makeRequest(std::move(request));
}

// JSON POST: the body is sent with its Content-Length and Content-Type; an HTTP error status is
// a response. A header of the answer, or a default when it has none.
HttpResponse postJson(const HttpClient& client, const std::string& url) {
    HttpRequest request(HttpMethod::POST, url, {{"Accept", "application/json"}});
    request.setJsonBody(R"({"name": "widget", "count": 3})");
    HttpResponse response = client.makeRequest(std::move(request));
    std::cout << "created at " << response.getHeaders().getHeaderOr("Location", "(nowhere)")
              << "\n";
    return response;
}

// Download to a file, with progress: the body goes straight to the stream, never into memory.
HttpResponse download(const HttpClient& client, const std::string& url, const std::string& path) {
    auto file = std::make_unique<std::fstream>(path, std::ios::out | std::ios::binary);
    if (!*file) {
        throw std::runtime_error("cannot write " + path);
    }
    HttpRequest request(HttpMethod::GET, url);
    request.setProgressCallback(
        [shown = std::int64_t(-1)](const TransferProgress& progress) mutable {
            if (progress.downloadTotal > 0 &&
                progress.downloaded * 100 / progress.downloadTotal != shown) {
                shown = progress.downloaded * 100 / progress.downloadTotal;
                std::cout << "\r" << shown << "%" << std::flush;
            }
            return ProgressAction::Continue;  // ProgressAction::Abort cancels the transfer
        });
    HttpResponse response = client.makeRequest(std::move(request), HttpResponse(std::move(file)));
    std::cout << "\n";
    return response;
}

// Many requests at once: start them all, then wait for every outcome.
void fetchAll(const HttpClient& client, const std::vector<std::string>& urls) {
    std::vector<AsyncResponse> pending;
    for (const std::string& url : urls) {
        pending.push_back(client.makeAsyncRequest(HttpRequest(HttpMethod::GET, url)));
    }
    for (AsyncOutcome& outcome : waitAll(std::move(pending))) {
        if (outcome.succeeded()) {
            std::cout << "request " << outcome.id << ": " << outcome.response.getStatusCode()
                      << "\n";
        } else {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::exception& e) {
                std::cout << "request " << outcome.id << " failed: " << e.what() << "\n";
            }
        }
    }
}

// With limits: at most eight requests at once (the rest wait, in order, on either road), at most
// two to one host. A framework-made client takes them when it is made, and any time later.
std::vector<AsyncOutcome> fetchLimited(const httpclient::host::BundleHost& host,
                                       const std::vector<std::string>& urls) {
    auto client =
        host.makeClient(ClientConfiguration().setMaxRequestsInFlight(8).setMaxRequestsPerHost(2));
    std::vector<AsyncResponse> pending;
    for (const std::string& url : urls) {
        pending.push_back(client->makeAsyncRequest(HttpRequest(HttpMethod::GET, url)));
    }
    return waitAll(std::move(pending));
}

// An HSTS cache in a file: once a host's https answer carried Strict-Transport-Security, its
// http:// URLs go out as https://, also after the program starts again.
std::shared_ptr<HttpClient> clientWithHsts(const httpclient::host::BundleHost& host,
                                           const std::string& file) {
    return host.makeClient(ClientConfiguration().setHstsFileUtf8(file));
}

// Or with a handler per request, called once on the client's callback thread.
std::future<int> statusLater(const HttpClient& client, const std::string& url) {
    std::promise<int> status;
    std::future<int> result = status.get_future();
    client.makeAsyncRequest(HttpRequest(HttpMethod::GET, url),
                            [status = std::move(status)](HttpRequest, HttpResponse response,
                                                         std::exception_ptr error) mutable {
                                if (error) {
                                    status.set_exception(error);
                                } else {
                                    status.set_value(response.getStatusCode());
                                }
                            });
    return result;
}

// Settings for one request: a request's configuration replaces the client's as a whole, so
// start from the client's and change what this request needs.
HttpResponse patientRequest(const HttpClient& client, const std::string& url) {
    ClientConfiguration patient = client.getClientConfiguration();
    patient.setTransferTimeout(std::chrono::minutes(5)).setFollowRedirects(false);
    HttpRequest request(HttpMethod::GET, url);
    request.setClientConfiguration(patient);
    return client.makeRequest(std::move(request));
}

// Repeats: a request that meets a time-out, a refused connection or a 408, 429, 500, 502, 503
// or 504 is made again, here up to three attempts within 20 seconds. Only methods that may be
// sent twice are repeated unless the policy says otherwise; for a whole client, set the policy
// with setClientConfiguration.
HttpResponse withRetries(const HttpClient& client, const std::string& url) {
    ClientConfiguration retrying = client.getClientConfiguration();
    retrying.setRetryPolicy(RetryPolicy().setMaxAttempts(3).setBudget(std::chrono::seconds(20)));
    HttpRequest request(HttpMethod::GET, url);
    request.setClientConfiguration(retrying);
    HttpResponse response = client.makeRequest(std::move(request));
    std::cout << "attempts: " << response.getTransactionReport().getAttempts() << "\n";
    return response;
}

// What the transfer did: version, timings, bytes, and the address that answered.
void printReport(const char* what, const HttpResponse& response) {
    const TransactionReport& report = response.getTransactionReport();
    const TransactionReport::Timings& time = report.getTimings();
    std::cout << what << ": " << response.getStatusCode() << " over " << report.getHttpVersion()
              << " from " << report.getRemoteAddress() << ":" << report.getRemotePort() << ", "
              << report.getByteCounts().bodyReceived << " body bytes, first byte after "
              << time.firstByte.count() << " us of " << time.total.count() << " us\n";
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: everyday URL DOWNLOAD_FILE\n";
        return 2;
    }
    const std::string url = argv[1];
    try {
        httpclient::host::BundleHost host;
        std::shared_ptr<HttpClient> client = host.makeClient();

        printReport("search", search(*client, url));
        printReport("post", postJson(*client, url));
        printReport("download", download(*client, url, argv[2]));
        fetchAll(*client, std::vector<std::string>(4, url));
        std::cout << "limited: " << fetchLimited(host, std::vector<std::string>(20, url)).size()
                  << " ended\n";
        {
            auto remembering = clientWithHsts(host, std::string(argv[2]) + ".hsts");
            printReport("hsts", remembering->makeRequest(HttpRequest(HttpMethod::GET, url)));
        }
        std::cout << "handler: " << statusLater(*client, url).get() << "\n";
        printReport("patient", patientRequest(*client, url));
        printReport("retried", withRetries(*client, url));

        client.reset();  // clients go before the host that runs their bundle
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "everyday: " << e.what() << "\n";
        return 1;
    }
}
