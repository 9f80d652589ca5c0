// Five everyday jobs, each as a host writes it against the installed package: the program the
// README's comparison with cpr and cpp-httplib counts the lines of. CI builds it and runs it
// against a loopback server.
//   fivejobs URL DOWNLOAD_FILE
#include <httpclient/host/BundleHost.hpp>

#include <foundation/httpclient_core/AsyncOutcome.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace foundation::httpclient_core;
using httpclient::host::BundleHost;

// 1. GET with query parameters and a bearer token.
HttpResponse search(const HttpClient& client, const std::string& url) {
    HttpRequest request(HttpMethod::GET, URL(url).withQuery({{"q", "widgets"}, {"page", "2"}}));
    request.setBearerToken("token-123");
    return client.makeRequest(std::move(request));
}

// 2. POST JSON and read a header of the answer.
std::string create(const HttpClient& client, const std::string& url) {
    HttpRequest request(HttpMethod::POST, url);
    request.setJsonBody(R"({"name": "widget"})");
    return client.makeRequest(std::move(request)).getHeaders().getHeaderOr("Location", "");
}

// 3. A download to a file, with progress.
void download(const HttpClient& client, const std::string& url, const std::string& path) {
    HttpRequest request(HttpMethod::GET, url);
    request.setProgressCallback([](const TransferProgress& progress) {
        std::cout << progress.downloaded << "/" << progress.downloadTotal << "\r";
        return ProgressAction::Continue;
    });
    auto file = std::make_unique<std::fstream>(path, std::ios::out | std::ios::binary);
    client.makeRequest(std::move(request), HttpResponse(std::move(file)));
}

// 4. Fifty requests, at most eight at once.
std::vector<AsyncOutcome> fifty(const BundleHost& host, const std::string& url) {
    auto client = host.makeClient(ClientConfiguration().setMaxRequestsInFlight(8));
    std::vector<AsyncResponse> pending;
    for (int i = 0; i < 50; ++i) {
        pending.push_back(client->makeAsyncRequest(HttpRequest(HttpMethod::GET, url)));
    }
    return waitAll(std::move(pending));
}

// 5. A time-out for one request, which fails with a clear error.
HttpResponse patiently(const HttpClient& client, const std::string& url) {
    HttpRequest request(HttpMethod::GET, url);
    request.setClientConfiguration(
        client.getClientConfiguration().setTransferTimeout(std::chrono::seconds(2)));
    try {
        return client.makeRequest(std::move(request));
    } catch (const HttpRequestTimeoutException& e) {
        std::cerr << "timed out: " << e.detail() << "\n";
        throw;
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: fivejobs URL DOWNLOAD_FILE\n";
        return 2;
    }
    const std::string url = argv[1];
    try {
        BundleHost host;
        std::shared_ptr<HttpClient> client = host.makeClient();

        std::cout << "search: " << search(*client, url).getStatusCode() << "\n";
        std::cout << "create: Location \"" << create(*client, url) << "\"\n";
        download(*client, url, argv[2]);
        std::cout << "\ndownload: done\n";
        int succeeded = 0;
        for (const AsyncOutcome& outcome : fifty(host, url)) {
            succeeded += outcome.succeeded() ? 1 : 0;
        }
        std::cout << "fifty: " << succeeded << " answered\n";
        std::cout << "patiently: " << patiently(*client, url).getStatusCode() << "\n";

        client.reset();  // clients go before the host that runs their bundle
        return succeeded == 50 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "fivejobs: " << e.what() << "\n";
        return 1;
    }
}
