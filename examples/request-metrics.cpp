// A host that turns the events of each request into one metrics line when the request ends:
// how long it queued, connected, waited for its first byte and took in all, on which
// connection, and how many attempts it made. The observer is given to a client the bundle made,
// through its configuration. CI builds the program and runs it against a loopback server.
//   request-metrics URL [URL...]
#include <httpclient/host/BundleHost.hpp>

#include <foundation/httpclient_core/AsyncOutcome.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/RequestObserver.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace foundation::httpclient_core;

// Called on the client's observer thread, one event after another: what it keeps needs no lock
// of its own, but the line it writes shares std::cout with the program.
class MetricsObserver : public RequestObserver {
public:
    void onEvent(const RequestEvent& event) override {
        Request& request = requests_[event.id];
        const auto us = event.sinceQueued.count();
        switch (event.kind) {
            case RequestEventKind::Queued:
                request.what = event.method + " " + event.url.toRedactedString();
                break;
            case RequestEventKind::Started:
                request.startUs = us;
                break;
            case RequestEventKind::Connected:
                request.connectUs = us;
                request.reused = event.reusedConnection;
                request.peer = event.remoteAddress + ":" + std::to_string(event.remotePort);
                request.protocol = std::string(toString(event.httpVersion));
                break;
            case RequestEventKind::TlsDone:
                request.tlsUs = event.tlsHandshake.count();
                break;
            case RequestEventKind::FirstByte:
                request.firstByteUs = us;
                break;
            case RequestEventKind::Finished:
            case RequestEventKind::Failed:
                write(event, request);
                requests_.erase(event.id);
                break;
            default:
                break;
        }
    }

private:
    struct Request {
        std::string what;
        std::int64_t startUs = -1;
        std::int64_t connectUs = -1;
        std::int64_t tlsUs = -1;
        std::int64_t firstByteUs = -1;
        bool reused = false;
        std::string peer;
        std::string protocol;
    };

    static std::string failureOf(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown failure";
        }
    }

    void write(const RequestEvent& event, const Request& request) {
        std::ostringstream line;
        line << "request=" << event.id << " " << request.what;
        if (event.kind == RequestEventKind::Finished) {
            line << " status=" << event.statusCode;
        } else {
            line << " failed=\"" << failureOf(event.failure) << "\"";
        }
        line << " attempts=" << event.attempt << " queued_us=" << request.startUs
             << " connect_us=" << request.connectUs << " tls_us=" << request.tlsUs
             << " first_byte_us=" << request.firstByteUs
             << " total_us=" << event.sinceQueued.count();
        if (!request.peer.empty()) {
            line << " peer=" << request.peer << " http=" << request.protocol
                 << " connection=" << (request.reused ? "reused" : "new");
        }
        std::cout << line.str() + "\n" << std::flush;
    }

    std::map<std::uint64_t, Request> requests_;
};

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: request-metrics URL [URL...]\n";
        return 2;
    }
    const std::vector<std::string> urls(argv + 1, argv + argc);
    try {
        httpclient::host::BundleHost host;
        std::shared_ptr<HttpClient> client = host.makeClient();
        // A client the bundle made starts with the default configuration: the observer goes
        // into its own.
        client->setClientConfiguration(client->getClientConfiguration().setRequestObserver(
            std::make_shared<MetricsObserver>()));

        // One after another (the second on the first's connection), then all at once.
        for (const std::string& url : urls) {
            client->makeRequest(HttpRequest(HttpMethod::GET, url));
            client->makeRequest(HttpRequest(HttpMethod::GET, url));
        }
        std::vector<AsyncResponse> pending;
        for (const std::string& url : urls) {
            pending.push_back(client->makeAsyncRequest(HttpRequest(HttpMethod::GET, url)));
        }
        for (AsyncOutcome& outcome : waitAll(std::move(pending))) {
            if (!outcome.succeeded()) {
                std::rethrow_exception(outcome.error);
            }
        }
        client.reset();  // every line is written before the client is gone
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "request-metrics: " << e.what() << "\n";
        return 1;
    }
}
