// A host of the HTTP client bundle: starts the framework with the bundle, gets a client, makes
// a synchronous and an asynchronous request, and cancels one.
//   quickstart URL [SLOW_URL]
#include <httpclient/host/BundleHost.hpp>

#include <foundation/httpclient_core/HttpClient.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <iostream>

using namespace foundation::httpclient_core;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: quickstart URL [SLOW_URL]\n";
        return 2;
    }
    const std::string url = argv[1];
    const std::string slowUrl = argc > 2 ? argv[2] : url;
    try {
        // Framework, Declarative Services, the client bundle, and the three services it needs
        // (libcurl initializer, a proxy selector following http_proxy/no_proxy, a log service).
        httpclient::host::BundleHost host;
        std::shared_ptr<HttpClient> client = host.makeClient();

        // Synchronous: runs on this thread; an HTTP error status is a response, not a failure.
        HttpResponse page = client->makeRequest(HttpRequest(HttpMethod::GET, url));
        std::cout << "GET " << url << " -> " << page.getStatusCode() << ", "
                  << page.getBodyAsString().size() << " bytes\n";

        // Asynchronous with a handler: called once, on the client's callback thread.
        std::promise<int> status;
        client->makeAsyncRequest(HttpRequest(HttpMethod::GET, url),
                                 CompletionHandler([&status](HttpRequest, HttpResponse response,
                                                             std::exception_ptr error) {
                                     if (error) {
                                         status.set_exception(error);
                                     } else {
                                         status.set_value(response.getStatusCode());
                                     }
                                 }));
        std::cout << "async GET -> " << status.get_future().get() << "\n";

        // Asynchronous with a future, cancelled at once.
        AsyncResponse pending = client->makeAsyncRequest(HttpRequest(HttpMethod::GET, slowUrl));
        client->cancelAsyncRequest(pending.id);
        try {
            pending.response.get();
            std::cout << "request " << pending.id << " finished before it could be cancelled\n";
        } catch (const HttpRequestCancelledException&) {
            std::cout << "request " << pending.id << " cancelled\n";
        }

        client.reset();  // clients go before the host that runs their bundle
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quickstart: " << e.what() << "\n";
        return 1;
    }
}
