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

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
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

// The failure of a run (or of an operation) that no transfer reported: its exit code.
int reportFailure(const httpc::Options& options, const httpc::InterruptWatcher& interrupts) {
    const auto failure = std::current_exception();
    const int code = httpc::exitCodeFor(failure);
    // A wait that a signal ended is no failure to report: the run ends by that signal.
    if (!interrupts.interrupted() && (!options.silent || options.showError)) {
        writeErr("httpc: (" + std::to_string(code) + ") " + httpc::describeFailure(failure) + "\n");
    }
    return code;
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
    const httpc::Options& options, foundation::httpclient_core::ClientConfiguration& configuration,
    std::size_t needed) {
    try {
        return httpc::makeClients(configuration, httpc::makeProxySelector(options), needed);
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
        return httpc::makeClients(configuration, httpc::makeProxySelector(options), needed);
    }
}

// --next: every operation after the first runs on the same clients (so on the same connections
// and cookies, as curl's), with its own configuration on each request and its own proxies.
int runOperation(
    const std::vector<httpc::Options>& operations, std::size_t index,
    const std::vector<std::shared_ptr<foundation::httpclient_core::HttpClient>>& clients,
    const std::shared_ptr<httpc::CookieJar>& cookies, httpc::InterruptWatcher& interrupts) {
    const httpc::Options& options = operations[index];
    std::vector<foundation::httpclient_core::HttpClient*> raw;
    raw.reserve(clients.size());
    for (const auto& client : clients) {
        raw.push_back(client.get());
    }
    httpc::ProgressMeter meter(progressMode(options), STDERR_FILENO);
    httpc::TransferRunner runner(options, raw, meter, interrupts);
    if (index > 0) {
        auto configuration = httpc::makeConfiguration(options);
        if (cookies) {
            cookies->configure(configuration);
        }
        for (const auto& client : clients) {
            client->setProxySelector(httpc::makeProxySelector(options));
        }
        // The trace of the run goes on: one file for every operation, as curl's.
        configuration.setTraceObserver(clients.front()->getClientConfiguration().traceObserver());
        runner.setRequestConfiguration(std::move(configuration));
    }
    bool warned = false;
    if (cookies) {
        // As curl: after every URL, also one that failed; a jar that cannot be written is
        // no failure of the run.
        runner.setAfterEachTransfer([&] {
            const std::string warning = cookies->write(*clients.front());
            if (!warning.empty() && !warned && !options.silent) {
                warned = true;
                writeErr("Warning: " + warning + "\n");
            }
        });
    }
    return runner.run();
}

int runTransfers(const std::vector<httpc::Options>& operations,
                 httpc::InterruptWatcher& interrupts) {
    const httpc::Options& options = operations.front();
    try {
        // Before the clients, so that it outlives them: they save into its folder.
        const std::shared_ptr<httpc::CookieJar> cookies =
            httpc::CookieJar::forOptions(options, interrupts.waiting());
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
        std::size_t needed = 1;
        for (const auto& operation : operations) {
            needed = std::max(needed, httpc::clientsNeeded(operation));
        }
        const auto clients = makeClients(options, configuration, needed);
        std::vector<std::weak_ptr<foundation::httpclient_core::HttpClient>> weak(clients.begin(),
                                                                                 clients.end());
        ActionGuard guard(interrupts);
        interrupts.setAction([weak] {
            for (const auto& each : weak) {
                if (auto c = each.lock()) {
                    c->cancelAllAsyncRequests();
                }
            }
        });
        int code = httpc::exitcode::OK;
        for (std::size_t i = 0; i < operations.size() && !interrupts.interrupted(); ++i) {
            try {
                code = runOperation(operations, i, clients, cookies, interrupts);
            } catch (...) {
                code = reportFailure(operations[i], interrupts);
            }
            if (code != httpc::exitcode::OK && operations[i].failEarly) {
                break;
            }
        }
        return code;
    } catch (...) {
        return reportFailure(options, interrupts);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output becomes a write error (exit 23), as with curl, and the
    // run still cleans up after itself.
    std::signal(SIGPIPE, SIG_IGN);
    // libcurl reads a non-ASCII host name in the character set of the user's locale to write
    // its IDN (ASCII) form, as curl lets it; only the character type is taken, so that numbers
    // (-w times, rates) keep their "." whatever the locale.
    std::setlocale(LC_CTYPE, "");

    std::vector<httpc::Options> operations;
    try {
        operations = httpc::parseOperations(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const httpc::ConfigFileError& e) {
        writeErr(std::string("httpc: ") + e.what() + "\n");
        return httpc::exitcode::READ_ERROR;
    } catch (const httpc::UsageError& e) {
        writeErr(std::string("httpc: ") + e.what() + "\n" + httpc::usageLine() +
                 "\nhttpc: try 'httpc --help' for more information\n");
        return httpc::exitcode::FAILED_INIT;
    }
    const httpc::Options& options = operations.back();
    if (options.stderrFile) {
        // As curl: from here on, what goes to standard error goes there ("-": standard output).
        const int fd = *options.stderrFile == "-"
                           ? ::dup(STDOUT_FILENO)
                           : ::open(options.stderrFile->c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
            writeErr("Warning: Failed to open " + *options.stderrFile + "\n");
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (options.help) {
        return httpc::writeAll(STDOUT_FILENO, httpc::helpText()) ? 0 : httpc::exitcode::WRITE_ERROR;
    }
    if (options.version) {
        return httpc::writeAll(STDOUT_FILENO, httpc::versionText(HTTPC_VERSION))
                   ? 0
                   : httpc::exitcode::WRITE_ERROR;
    }
    for (auto& operation : operations) {
        try {
            httpc::expandUrlGlobs(operation);
        } catch (const httpc::UrlGlobError& e) {
            // As curl: a URL that cannot be used (3), not a bad command line.
            if (!operation.silent || operation.showError) {
                writeErr(std::string("httpc: (3) ") + e.what() + "\n");
            }
            return 3;
        }
        if (!operation.silent) {
            for (const auto& warning : operation.warnings) {
                writeErr(httpc::warningLines(warning));
            }
        }
    }
    if (std::any_of(operations.begin(), operations.end(),
                    [](const httpc::Options& o) { return o.noProxy.has_value(); })) {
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
        code = runTransfers(operations, interrupts);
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
