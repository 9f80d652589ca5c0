#include "httpc/ArgumentParser.hpp"

#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/NameValueCollection.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace httpc {

namespace {

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::NameValueCollection;

enum class Id {
    Request,
    Header,
    UserAgent,
    Data,
    DataAscii,
    DataBinary,
    Upload,
    Head,
    Include,
    Output,
    RemoteName,
    Url,
    Silent,
    ShowError,
    Fail,
    WriteOut,
    Location,
    MaxRedirs,
    ConnectTimeout,
    MaxTime,
    SpeedLimit,
    SpeedTime,
    Proxy,
    ProxyUser,
    CaCert,
    Verbose,
    Parallel,
    ParallelMax,
    ProgressBar,
    Help,
    Version,
};

// One row per option, used for parsing and for the help text alike. An empty valueName is what
// tells the parser not to consume a value, so it is part of the grammar and not just wording for
// --help.
struct OptionInfo {
    char shortName;  // 0 when there is none
    std::string_view longName;
    std::string_view valueName;  // empty for a switch
    std::string_view help;
    Id id;
};

// Ordered as --help lists them.
constexpr std::array<OptionInfo, 31> optionTable{{
    {'X', "request", "<method>", "Request method: GET, POST, PUT, DELETE, HEAD or PATCH",
     Id::Request},
    {'H', "header", "<header>", "Extra header 'Name: value' (repeatable); 'Name:' drops it",
     Id::Header},
    {'A', "user-agent", "<name>", "User-Agent to send", Id::UserAgent},
    {'d', "data", "<data>", "POST data; @FILE reads it without CR/LF (repeatable, joined by &)",
     Id::Data},
    {0, "data-ascii", "<data>", "The same as -d", Id::DataAscii},
    {0, "data-binary", "<data>", "POST data as is; @FILE is streamed from the file",
     Id::DataBinary},
    {'T', "upload-file", "<file>", "PUT the file (streamed); '-' reads standard input", Id::Upload},
    {'I', "head", "", "HEAD request; show the response head", Id::Head},
    {'i', "include", "", "Put the response head before the body in the output", Id::Include},
    {'o', "output", "<file>", "Write the body to the file instead of stdout (one per URL)",
     Id::Output},
    {'O', "remote-name", "", "Write the body to a file named like the URL's last segment",
     Id::RemoteName},
    {0, "url", "<url>", "A URL to fetch (also given without an option)", Id::Url},
    {'s', "silent", "", "No progress bar and no error messages", Id::Silent},
    {'S', "show-error", "", "Show error messages even with -s", Id::ShowError},
    {'f', "fail", "", "Fail (exit 22, no body) on HTTP status 400 or above", Id::Fail},
    {'w', "write-out", "<format>",
     "Print after each transfer; %{http_code} %{url_effective} %{num_redirects} ... (@FILE)",
     Id::WriteOut},
    {'L', "location", "", "Follow redirects", Id::Location},
    {0, "max-redirs", "<num>", "Most redirects to follow with -L (default 50, -1: no limit)",
     Id::MaxRedirs},
    {0, "connect-timeout", "<seconds>", "Limit for connecting", Id::ConnectTimeout},
    {'m', "max-time", "<seconds>", "Limit for the whole transfer", Id::MaxTime},
    {'Y', "speed-limit", "<bytes>", "Abort when slower than this many bytes/s for -y seconds",
     Id::SpeedLimit},
    {'y', "speed-time", "<seconds>", "Time window of -Y (default 30)", Id::SpeedTime},
    {'x', "proxy", "<url>", "Use this proxy ([scheme://][user:pass@]host[:port]; '' = none)",
     Id::Proxy},
    {'U', "proxy-user", "<user:password>", "Credentials for the proxy", Id::ProxyUser},
    {0, "cacert", "<file>", "Trust only the CA certificates in this PEM file", Id::CaCert},
    {'v', "verbose", "", "Show the client's log and transfer trace on stderr", Id::Verbose},
    {'Z', "parallel", "", "Run the URLs at the same time", Id::Parallel},
    {0, "parallel-max", "<num>", "Most transfers at once with -Z (default 50, at most 300)",
     Id::ParallelMax},
    {'#', "progress-bar", "", "Always show the progress bar", Id::ProgressBar},
    {'h', "help", "", "Show this help", Id::Help},
    {'V', "version", "", "Show the version", Id::Version},
}};

const OptionInfo* findShort(char c) {
    auto it = std::find_if(optionTable.begin(), optionTable.end(),
                           [c](const OptionInfo& o) { return o.shortName == c; });
    return it == optionTable.end() ? nullptr : &*it;
}

const OptionInfo* findLong(std::string_view name) {
    auto it = std::find_if(optionTable.begin(), optionTable.end(),
                           [name](const OptionInfo& o) { return o.longName == name; });
    return it == optionTable.end() ? nullptr : &*it;
}

// Error messages name the option in the form the user typed. asShort may be set only for a row
// that has a short letter, which holds in process because it found that row by its letter.
std::string displayName(const OptionInfo& option, bool asShort) {
    return asShort ? std::string("-") + option.shortName
                   : std::string("--") + std::string(option.longName);
}

// Callers count on this never returning: they go on to use positions and values that their check
// has just shown to be usable. main turns the UsageError into the failedInit exit code, with the
// usage line after the message.
[[noreturn]] void fail(const std::string& optionName, const std::string& what) {
    throw UsageError("option " + optionName + ": " + what);
}

// Accepts a decimal number from 0 to 1e9, fractions included. The upper bound keeps the conversion
// to milliseconds in parseDuration far inside 64 bits.
double parseSeconds(const std::string& name, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "5s" is caught by comparing end with
    // the end of the text. Empty text needs its own test, since start and end are then the same.
    // isfinite turns away "inf" and "nan", which strtod accepts; the two range comparisons alone
    // would let NaN through.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) ||
        value < 0 || value > 1e9) {
        fail(name, "expected a proper numerical parameter");
    }
    return value;
}

std::chrono::milliseconds parseDuration(const std::string& name, const std::string& text) {
    // Rounded up, so that a tiny limit does not become zero: 0.0004 s is 0.4 ms and gives 1 ms.
    // The largest result is 1e12 ms.
    const double ms = std::ceil(parseSeconds(name, text) * 1000.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// Reads a whole decimal number that is at least min (min itself is allowed). There is no upper
// limit but that of long, so callers with a ceiling check it themselves, as parseResolve does for
// ports.
long parseInteger(const std::string& name, const std::string& text, long min) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // errno catches a number outside the range of long, for which strtol returns the nearest limit
    // and no other sign of trouble. The end comparison rejects trailing characters such as the "x"
    // in "10x".
    if (text.empty() || end != text.c_str() + text.size() || errno != 0) {
        fail(name, "expected a proper numerical parameter");
    }
    if (value < min) {
        fail(name, "the value " + text + " is too small");
    }
    return value;
}

HttpMethod parseMethod(const std::string& name, const std::string& text) {
    if (const auto method = foundation::httpclient_core::fromString(text)) {
        return *method;
    }
    fail(name, "the method '" + text + "' is not supported (GET, POST, PUT, DELETE, HEAD, PATCH)");
}

// Splits a header at its first colon and trims blanks and tabs round the value, so a value may
// itself contain colons. It also checks the headers that apply builds for -A and -e, not only
// those of -H.
std::pair<std::string, std::string> parseHeader(const std::string& name, const std::string& text) {
    // "Name;" is curl's way to send a header with an empty value.
    const auto colon = text.find(':');
    std::string headerName;
    std::string value;
    if (colon == std::string::npos) {
        if (text.empty() || text.back() != ';') {
            fail(name, "expected 'Name: value', got '" + text + "'");
        }
        headerName = text.substr(0, text.size() - 1);
    } else {
        headerName = text.substr(0, colon);
        value = text.substr(colon + 1);
        // Both ends are trimmed, the front by substr and the back by erase: " text/html " first
        // becomes "text/html ", then its last character that is no blank is at 8 and everything
        // from 9 on goes. A value of blanks only ends up empty.
        const auto first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first);
        const auto last = value.find_last_not_of(" \t");
        value.erase(last == std::string::npos ? 0 : last + 1);
    }
    // Checked after trimming, so blanks round the value cannot make it invalid, while the message
    // quotes the text as it was given.
    if (!NameValueCollection::isValidName(headerName) ||
        !NameValueCollection::isValidValue(value)) {
        fail(name, "invalid header '" + text + "'");
    }
    return {headerName, value};
}

// Loads the whole format while the arguments are parsed, so an unreadable file is a usage error
// before any transfer starts. Binary mode keeps the line ends as they are in the file.
std::string readWriteOutFile(const std::string& name, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(name, "cannot read the format file '" + path + "'");
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Parser {
public:
    Options run(const std::vector<std::string>& arguments) {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            auto next = [&](const std::string& name) -> std::string {
                if (i + 1 >= arguments.size()) {
                    fail(name, "requires parameter");
                }
                return arguments[++i];
            };
            if (optionsEnded_ || argument.size() < 2 || argument.front() != '-') {
                // A lone "-" is not an option either: curl takes it as a URL.
                addUrl(argument);
            } else if (argument == "--") {
                optionsEnded_ = true;
            } else if (argument.compare(0, 2, "--") == 0) {
                const std::string longName = argument.substr(2);
                const OptionInfo* option = findLong(longName);
                if (option == nullptr) {
                    throw UsageError("option " + argument + ": is unknown");
                }
                const std::string name = displayName(*option, false);
                apply(*option, name, option->valueName.empty() ? std::string() : next(name));
            } else {
                // A group of short options; the first that takes a value takes the rest.
                for (std::size_t k = 1; k < argument.size(); ++k) {
                    const OptionInfo* option = findShort(argument[k]);
                    if (option == nullptr) {
                        throw UsageError(std::string("option -") + argument[k] + ": is unknown");
                    }
                    const std::string name = displayName(*option, true);
                    if (option->valueName.empty()) {
                        apply(*option, name, {});
                        continue;
                    }
                    apply(*option, name,
                          k + 1 < argument.size() ? argument.substr(k + 1) : next(name));
                    break;
                }
            }
        }
        return finish();
    }

private:
    void addUrl(const std::string& url) { urls_.push_back(url); }

    void apply(const OptionInfo& option, const std::string& name, const std::string& value) {
        switch (option.id) {
            case Id::Request:
                options_.method = parseMethod(name, value);
                break;
            case Id::Header:
                options_.headers.push_back(parseHeader(name, value));
                break;
            case Id::UserAgent:
                options_.headers.push_back(parseHeader(name, "User-Agent: " + value));
                break;
            case Id::Data:
            case Id::DataAscii:
                options_.data.push_back({DataPart::Kind::Ascii, value});
                break;
            case Id::DataBinary:
                options_.data.push_back({DataPart::Kind::Binary, value});
                break;
            case Id::Upload:
                options_.uploadFile = value;
                break;
            case Id::Head:
                options_.headOnly = true;
                break;
            case Id::Include:
                options_.includeHead = true;
                break;
            case Id::Output:
                outputs_.push_back(value == "-" ? OutputSpec{OutputSpec::Kind::Stdout, {}}
                                                : OutputSpec{OutputSpec::Kind::File, value});
                break;
            case Id::RemoteName:
                outputs_.push_back({OutputSpec::Kind::RemoteName, {}});
                break;
            case Id::Url:
                addUrl(value);
                break;
            case Id::Silent:
                options_.silent = true;
                break;
            case Id::ShowError:
                options_.showError = true;
                break;
            case Id::Fail:
                options_.failOnError = true;
                break;
            case Id::WriteOut:
                options_.writeOut = !value.empty() && value.front() == '@'
                                        ? readWriteOutFile(name, value.substr(1))
                                        : value;
                break;
            case Id::Location:
                options_.followRedirects = true;
                break;
            case Id::MaxRedirs:
                options_.maxRedirects = parseInteger(name, value, -1);
                break;
            case Id::ConnectTimeout:
                options_.connectTimeout = parseDuration(name, value);
                break;
            case Id::MaxTime:
                options_.maxTime = parseDuration(name, value);
                break;
            case Id::SpeedLimit:
                options_.speedLimit = parseInteger(name, value, 0);
                break;
            case Id::SpeedTime:
                options_.speedTime = std::chrono::seconds(parseInteger(name, value, 0));
                break;
            case Id::Proxy:
                options_.proxy = value;
                break;
            case Id::ProxyUser:
                if (value.find(':') == std::string::npos) {
                    fail(name, "expected 'user:password'");
                }
                options_.proxyUser = value;
                break;
            case Id::CaCert:
                options_.caCertFile = value;
                break;
            case Id::Verbose:
                options_.verbose = true;
                break;
            case Id::Parallel:
                options_.parallel = true;
                break;
            case Id::ParallelMax:
                // curl takes larger values as its ceiling of 300.
                options_.parallelMax =
                    static_cast<unsigned>(std::min(parseInteger(name, value, 1), 300L));
                break;
            case Id::ProgressBar:
                progressForced_ = true;
                break;
            case Id::Help:
                options_.help = true;
                break;
            case Id::Version:
                options_.version = true;
                break;
        }
    }

    Options finish() {
        if (options_.silent) {
            options_.progress = ProgressMode::Hidden;
        } else if (progressForced_) {
            options_.progress = ProgressMode::Forced;
        }
        if (urls_.empty() && !options_.help && !options_.version) {
            throw UsageError("no URL specified");
        }
        for (std::size_t i = 0; i < urls_.size(); ++i) {
            options_.transfers.push_back(
                {urls_[i], i < outputs_.size() ? outputs_[i] : OutputSpec{}});
        }
        if (outputs_.size() > urls_.size()) {
            options_.warnings.push_back("got more output options than URLs");
        }
        if (options_.uploadFile && !options_.data.empty()) {
            throw UsageError("you can only select one HTTP request method: -T and -d conflict");
        }
        return std::move(options_);
    }

    Options options_;
    std::vector<std::string> urls_;
    std::vector<OutputSpec> outputs_;
    bool optionsEnded_ = false;
    bool progressForced_ = false;
};

}  // namespace

// Throws UsageError for a bad command line and ConfigFileError for a config file that cannot be
// read or nests too deep; main gives the two different exit codes. The globs in the URLs are still
// unexpanded in the result.
Options parseArguments(const std::vector<std::string>& arguments) {
    return Parser().run(arguments);
}

std::string usageLine() {
    return "Usage: httpc [options...] <url>...";
}

std::string helpText() {
    std::ostringstream out;
    out << usageLine() << '\n';
    for (const auto& option : optionTable) {
        std::string names = option.shortName != 0 ? std::string(" -") + option.shortName + ", "
                                                  : std::string("     ");
        names += "--";
        names += option.longName;
        if (!option.valueName.empty()) {
            names += ' ';
            names += option.valueName;
        }
        out << names;
        const std::size_t column = 38;
        out << std::string(names.size() < column ? column - names.size() : 1, ' ') << option.help
            << '\n';
    }
    out << "Exit status: that of the last transfer: 0 when it completed (any HTTP status without"
           " --fail), else\ncurl's error number (6, 7, 22, 28, 35, 47, 60, ...); 2 for a bad"
           " command line. Ctrl-C cancels\nevery transfer, removes unfinished output files and"
           " ends httpc by the signal, as curl ends (130).\n"
           "ZQ_VERBOSE_HTTPCLIENT_CORE=1 in the environment has the effect of -v.\n";
    return out.str();
}

}  // namespace httpc
