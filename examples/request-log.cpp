// A host that writes every event of every request into its log, one entry each: the host's own
// log service (here a StreamLogService on standard output) gets them from the client's
// observer thread. The client repeats a request that meets a transient failure, and the log
// says why. CI builds the program and runs it against a loopback server.
//   request-log URL [URL...]
#include <httpclient/host/BundleHost.hpp>
#include <httpclient/host/StreamLogService.hpp>

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/RequestObserver.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

using namespace foundation::httpclient_core;
using cppmicroservices::logservice::LogService;
using cppmicroservices::logservice::SeverityLevel;

class LogObserver : public RequestObserver {
public:
    explicit LogObserver(std::shared_ptr<LogService> log) : log_(std::move(log)) {}

    void onEvent(const RequestEvent& event) override {
        std::ostringstream line;
        line << "request " << event.id << " attempt " << event.attempt << " +"
             << event.sinceQueued.count() << " us: " << toString(event.kind);
        switch (event.kind) {
            case RequestEventKind::Queued:
                line << " " << event.method << " " << event.url.toRedactedString()
                     << (event.synchronous ? " (synchronous)" : " (asynchronous)");
                break;
            case RequestEventKind::Connected:
                line << " to " << event.remoteAddress << ":" << event.remotePort << " from "
                     << event.localAddress << ":" << event.localPort << ", "
                     << (event.reusedConnection ? "reused" : "new") << ", " << event.httpVersion;
                break;
            case RequestEventKind::TlsDone:
                line << " " << event.tlsVersion << " " << event.tlsCipher << " in "
                     << event.tlsHandshake.count() << " us";
                break;
            case RequestEventKind::FirstByte:
                line << " " << event.httpVersion << " " << event.statusCode;
                break;
            case RequestEventKind::Redirect:
                line << " " << event.statusCode << " to " << event.url.toRedactedString();
                break;
            case RequestEventKind::Repeat:
                line << " after " << toString(event.reason);
                if (event.statusCode != 0) {
                    line << " " << event.statusCode;
                } else {
                    line << " (" << describe(event.failure) << ")";
                }
                line << ", next attempt in " << event.wait.count() << " ms";
                break;
            case RequestEventKind::Finished:
                line << " " << event.statusCode << " after " << event.report->getAttempts()
                     << " attempt(s)";
                break;
            case RequestEventKind::Failed:
                line << ": " << describe(event.failure);
                break;
            default:
                break;
        }
        const bool failed = event.kind == RequestEventKind::Failed;
        log_->Log(failed ? SeverityLevel::LOG_WARNING : SeverityLevel::LOG_INFO, line.str());
    }

    void onEventsDropped(std::uint64_t count) override {
        log_->Log(SeverityLevel::LOG_WARNING,
                  std::to_string(count) + " request events dropped: the log fell behind");
    }

private:
    static std::string describe(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown failure";
        }
    }

    std::shared_ptr<LogService> log_;
};

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: request-log URL [URL...]\n";
        return 2;
    }
    try {
        auto log = std::make_shared<httpclient::host::StreamLogService>(std::cout);
        httpclient::host::BundleHost host;
        std::shared_ptr<HttpClient> client = host.makeClient();
        ClientConfiguration configuration = client->getClientConfiguration();
        configuration.setRequestObserver(std::make_shared<LogObserver>(log))
            .setRetryPolicy(
                RetryPolicy().setMaxAttempts(2).setInitialDelay(std::chrono::milliseconds(200)));
        client->setClientConfiguration(configuration);

        for (int n = 1; n < argc; ++n) {
            HttpResponse response = client->makeRequest(HttpRequest(HttpMethod::GET, argv[n]));
            client->makeAsyncRequest(HttpRequest(HttpMethod::HEAD, argv[n])).response.get();
            log->Log(SeverityLevel::LOG_INFO,
                     std::string(argv[n]) + ": " + std::to_string(response.getStatusCode()));
        }
        client.reset();  // every event is in the log before the client is gone
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "request-log: " << e.what() << "\n";
        return 1;
    }
}
