// httpc: a command-line HTTP client with curl's options and exit codes, running on the HTTP
// client service.

#include "httpc/cli/ArgumentParser.hpp"
#include "httpc/cli/VersionText.hpp"
#include "httpc/output/ExitCodes.hpp"
#include "httpc/output/FdSink.hpp"
#include "httpc/output/ProgressMeter.hpp"
#include "httpc/output/TraceWriter.hpp"
#include "httpc/output/Warning.hpp"
#include "httpc/request/CookieJar.hpp"
#include "httpc/request/UrlGlob.hpp"
#include "httpc/run/ClientFactory.hpp"
#include "httpc/run/InterruptWatcher.hpp"
#include "httpc/run/TransferRunner.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

void writeErr(const std::string& text) {
    static_cast<void>(httpc::writeAll(STDERR_FILENO, text));
}

// Clears the watcher's action before the client it reaches goes away.
class ActionGuard {
public:
    explicit ActionGuard(httpc::InterruptWatcher& watcher) : watcher_(watcher) {}
    ~ActionGuard() { watcher_.setAction({}); }
    ActionGuard(const ActionGuard&) = delete;
    ActionGuard& operator=(const ActionGuard&) = delete;

private:
    httpc::InterruptWatcher& watcher_;
};

// As curl: no bar of its own in the way of a body that is shown on the terminal.
httpc::ProgressMode progressMode(const httpc::Options& options) {
    const bool bodyOnTerminal =
        ::isatty(STDOUT_FILENO) == 1 &&
        std::any_of(options.transfers.begin(), options.transfers.end(),
                    [](const auto& t) { return t.output.kind == httpc::OutputSpec::Kind::Stdout; });
    return options.progress == httpc::ProgressMode::Auto && bodyOnTerminal
               ? httpc::ProgressMode::Hidden
               : options.progress;
}

// As with curl, an HSTS file that cannot be read fails no run; unlike curl, which then writes
// over it, the run keeps its cache without that file, and says so.
std::vector<std::shared_ptr<foundation::httpclient_core::HttpClient>> makeClients(
    const httpc::Options& options,
    foundation::httpclient_core::ClientConfiguration& configuration) {
    try {
        return httpc::makeClients(configuration, httpc::makeProxySelector(options),
                                  httpc::clientsNeeded(options));
    } catch (const std::invalid_argument& refused) {
        constexpr std::string_view setting = "ClientConfiguration: hstsFile ";
        const std::string_view why = refused.what();
        if (configuration.hstsFile().empty() || why.substr(0, setting.size()) != setting) {
            throw;
        }
        if (!options.silent) {
            writeErr("Warning: HSTS file " + std::string(why.substr(setting.size())) +
                     "; this run keeps its HSTS cache without it\n");
        }
        configuration.setHstsFile(std::u16string());
        return httpc::makeClients(configuration, httpc::makeProxySelector(options),
                                  httpc::clientsNeeded(options));
    }
}

int runTransfers(const httpc::Options& options, httpc::InterruptWatcher& interrupts) {
    try {
        // Before the clients, so that it outlives them: they save into its folder.
        const auto cookies = httpc::CookieJar::forOptions(options, interrupts.waiting());
        auto configuration = httpc::makeConfiguration(options);
        if (cookies) {
            cookies->configure(configuration);
        }
        if (options.trace) {
            std::string warning;
            auto trace = httpc::TraceWriter::open(*options.trace, options.traceTime,
                                                  interrupts.waiting(), warning);
            if (!warning.empty() && !options.silent) {
                writeErr("Warning: " + warning + "\n");
            }
            // The clients' handles keep it (and its file) as long as they trace.
            configuration.setTraceObserver(trace->observer());
        }
        const auto clients = makeClients(options, configuration);
        std::vector<std::weak_ptr<foundation::httpclient_core::HttpClient>> weak(clients.begin(),
                                                                                 clients.end());
        std::vector<foundation::httpclient_core::HttpClient*> raw;
        raw.reserve(clients.size());
        for (const auto& client : clients) {
            raw.push_back(client.get());
        }
        ActionGuard guard(interrupts);
        interrupts.setAction([weak] {
            for (const auto& each : weak) {
                if (auto c = each.lock()) {
                    c->cancelAllAsyncRequests();
                }
            }
        });
        httpc::ProgressMeter meter(progressMode(options), STDERR_FILENO);
        httpc::TransferRunner runner(options, raw, meter, interrupts);
        bool warned = false;
        if (cookies) {
            // As curl: after every URL, also one that failed; a jar that cannot be written is
            // no failure of the run.
            runner.setAfterEachTransfer([&] {
                const std::string warning = cookies->write(*clients.front());
                if (!warning.empty() && !warned && !options.silent) {
                    warned = true;
                    // httpc's own (curl 7.88 says nothing), on one line.
                    writeErr("Warning: " + warning + "\n");
                }
            });
        }
        return runner.run();
    } catch (...) {
        const auto failure = std::current_exception();
        const int code = httpc::exitCodeFor(failure);
        // A wait that a signal ended is no failure to report: the run ends by that signal.
        if (!interrupts.interrupted() && (!options.silent || options.showError)) {
            writeErr("httpc: (" + std::to_string(code) + ") " + httpc::describeFailure(failure) +
                     "\n");
        }
        return code;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output becomes a write error (exit 23), as with curl, and the
    // run still cleans up after itself.
    std::signal(SIGPIPE, SIG_IGN);

    httpc::Options options;
    try {
        options = httpc::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const httpc::ConfigFileError& e) {
        writeErr(std::string("httpc: ") + e.what() + "\n");
        return httpc::exitcode::readError;
    } catch (const httpc::UsageError& e) {
        writeErr(std::string("httpc: ") + e.what() + "\n" + httpc::usageLine() +
                 "\nhttpc: try 'httpc --help' for more information\n");
        return httpc::exitcode::failedInit;
    }
    if (options.help) {
        return httpc::writeAll(STDOUT_FILENO, httpc::helpText()) ? 0 : httpc::exitcode::writeError;
    }
    if (options.version) {
        return httpc::writeAll(STDOUT_FILENO, httpc::versionText(HTTPC_VERSION))
                   ? 0
                   : httpc::exitcode::writeError;
    }
    try {
        httpc::expandUrlGlobs(options);
    } catch (const httpc::UrlGlobError& e) {
        // As curl: a URL that cannot be used (3), not a bad command line.
        if (!options.silent || options.showError) {
            writeErr(std::string("httpc: (3) ") + e.what() + "\n");
        }
        return 3;
    }
    if (!options.silent) {
        for (const auto& warning : options.warnings) {
            writeErr(httpc::warningLines(warning));
        }
    }
    if (options.noProxy) {
        // The list replaces no_proxy's. The proxy selector applies it; libcurl would still read
        // the variables for itself and send a host in them direct.
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }
    if (options.verbose) {
        // The client reads the switch once, when it is made.
        ::setenv("ZQ_VERBOSE_HTTPCLIENT_CORE", "1", 1);
    }

    int code = 0;
    int signalNumber = 0;
    {
        httpc::InterruptWatcher interrupts;
        code = runTransfers(options, interrupts);
        signalNumber = interrupts.signalNumber();
    }
    if (signalNumber != 0) {
        // Everything is cleaned up; end the way an interrupted program does, so that the shell
        // (and a script's loop) sees the signal, exactly as with curl.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
    return code;
}
