// The same command lines run by the system's curl and by httpc against the same loopback
// server: what reaches standard output, the files written and the exit code must match byte for
// byte. The server answers /echo with the request as it arrived (method, target, the headers
// that options set, body), so the table also compares what each tool sends.

#include "ChildProcess.hpp"

#include <gtest/gtest.h>

#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/ForwardProxy.hpp>
#include <testsupport/NginxFixture.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/SocksProxy.hpp>
#include <testsupport/TempDirectory.hpp>
#include <testsupport/TestPki.hpp>
#include <testsupport/TlsIdentity.hpp>
#include <testsupport/UnusedPort.hpp>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using httpctest::ProcessResult;
using testsupport::ReceivedRequest;
using testsupport::Responder;
using testsupport::ScriptedHttpServer;

// The first curl on the PATH, empty when there is none.
std::string systemCurl() {
    // Walks PATH and returns the first curl that access() reports as executable. With PATH unset
    // the search falls back to /usr/bin:/bin. The tests below take an empty result as the signal
    // to skip, so a machine without curl does not fail them.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH means the current folder: ":/usr/bin" tries ./curl first and
        // /usr/bin/curl second.
        const auto candidate = fs::path(folder.empty() ? "." : folder) / "curl";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: with from "a" and to "aa", "xax" becomes "xaax", the next search starts at
// index 3 and the loop ends. The searched text must not be empty, because an empty string is found
// at any position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The headers that options of the table set, in this order, when the request has them.
constexpr const char* echoedHeaders[] = {
    "Accept",
    "Accept-Encoding",
    "Authorization",
    "Content-Length",
    "Content-Range",
    "Content-Type",
    "Cookie",
    "Host",
    "Range",
    "Referer",
    "Transfer-Encoding",
    "User-Agent",
    "X-Custom",
    "X-Empty",
};

std::string echoOf(const ReceivedRequest& request) {
    std::string text = request.method + " " + request.target + "\n";
    for (const char* name : echoedHeaders) {
        for (const auto& value : request.headers.getAll(name)) {
            // Each tool names itself unless told otherwise.
            const bool ownName =
                value.rfind("curl/", 0) == 0 || value.rfind("Quillmark HTTP Client", 0) == 0;
            if (std::string_view(name) != "User-Agent" || !ownName) {
                text += std::string(name) + ": " + value + "\n";
            }
        }
    }
    text += "\n" + request.body;
    // Each tool draws its own multipart boundaries, a nested part's too.
    for (auto at = text.find("boundary="); at != std::string::npos;
         at = text.find("boundary=", at + 9)) {
        const auto end = text.find_first_of(";\r\n", at + 9);
        const std::string boundary = text.substr(at + 9, end - at - 9);
        if (boundary != "BOUNDARY" && !boundary.empty()) {
            text = replaceAll(text, boundary, "BOUNDARY");
        }
    }
    return text;
}

std::string basicCredentials() {
    return "Basic YWxpY2U6c2VjcmV0";  // alice:secret
}

// How often each /flaky path was asked for in this run.
std::mutex flakyMutex;
// Keyed by the whole target, so /flaky/1/503 and /flaky/1/404 count apart. The server's handler
// increments the counts and run() clears them, both under flakyMutex; code that touches the map
// elsewhere has to take the same lock.
std::map<std::string, int> flakyCounts;

// /echo..., /hello, /status/<code>, /redirect (to /hello), /basic-auth (alice:secret),
// /retry-after/<seconds>/<n> (503 with that Retry-After for the first n requests of a run),
// /setcookie/<name=value> (a session cookie), /setcookie-kept/<name=value> (one that lasts),
// /empty, /cut (the body cut short), /http10 (an HTTP/1.0 answer), /ranged (a body that can be
// resumed), /gzip (compressed when asked), /files/<name>, /flaky/<n>/<code>
// (<code> for the first n requests of a run, then 200).
void route(const ReceivedRequest& request, Responder& out) {
    const std::string& target = request.target;
    if (target.rfind("/flaky/", 0) == 0) {
        const auto slash = target.find('/', 7);
        const int failures = std::stoi(target.substr(7, slash - 7));
        const int status = std::stoi(target.substr(slash + 1));
        int seen = 0;
        {
            std::lock_guard<std::mutex> lock(flakyMutex);
            seen = flakyCounts[target]++;
        }
        if (seen < failures) {
            out.respond(status, "Try Again", {}, "try " + std::to_string(seen) + " failed\n");
        } else {
            out.respond(200, "OK", {}, "try " + std::to_string(seen) + " worked\n");
        }
    } else if (target.rfind("/retry-after/", 0) == 0) {
        const auto slash = target.find('/', 13);
        const std::string seconds = target.substr(13, slash - 13);
        const int failures = std::stoi(target.substr(slash + 1));
        int seen = 0;
        {
            std::lock_guard<std::mutex> lock(flakyMutex);
            seen = flakyCounts[target]++;
        }
        if (seen < failures) {
            out.respond(503, "Busy", {{"Retry-After", seconds}}, "busy\n");
        } else {
            out.respond(200, "OK", {}, "done\n");
        }
    } else if (target.rfind("/echo", 0) == 0) {
        out.respond(200, "OK", {{"Content-Type", "text/plain"}}, echoOf(request));
    } else if (target == "/hello") {
        out.respond(200, "OK", {{"Content-Type", "text/plain"}, {"X-Test", "yes"}},
                    "hello world\n");
    } else if (target.rfind("/status/", 0) == 0) {
        const int status = std::stoi(target.substr(8));
        out.respond(status, "Whatever", {{"Content-Type", "text/plain"}},
                    "status " + std::to_string(status) + "\n");
    } else if (target == "/redirect") {
        out.respond(302, "Found", {{"Location", "/hello"}}, "moved\n");
    } else if (target == "/basic-auth") {
        if (request.headers.value("Authorization") == basicCredentials()) {
            out.respond(200, "OK", {}, "welcome\n");
        } else {
            out.respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"test\""}},
                        "who are you?\n");
        }
    } else if (target == "/empty") {
        out.respond(200, "OK", {{"Content-Length", "0"}});
    } else if (target == "/cut") {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        out.closeConnection();
    } else if (target == "/ranged") {
        // Honours "Range: bytes=N-" as a server that resumes does.
        const std::string content = "0123456789abcdef\n";
        const std::string range = request.headers.value("Range");
        if (range.rfind("bytes=", 0) != 0 || range.back() != '-') {
            out.respond(200, "OK", {}, content);
            return;
        }
        const auto from = std::stoul(range.substr(6));
        if (from >= content.size()) {
            out.respond(416, "Range Not Satisfiable",
                        {{"Content-Range", "bytes */" + std::to_string(content.size())}},
                        "out of range\n");
        } else {
            out.respond(206, "Partial Content",
                        {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                               std::to_string(content.size() - 1) + "/" +
                                               std::to_string(content.size())}},
                        content.substr(from));
        }
    } else if (target == "/gzip") {
        // "hello gzip\n", compressed for a client that asks for it.
        static const std::string compressed(
            "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c"
            "\xe0\x02\x00\x39\x7c\x63\x56\x0b\x00\x00\x00",
            31);
        if (request.headers.value("Accept-Encoding").find("gzip") != std::string::npos) {
            out.respond(200, "OK", {{"Content-Encoding", "gzip"}}, compressed);
        } else {
            out.respond(200, "OK", {}, "hello plain\n");
        }
    } else if (target == "/http10") {
        out.send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nold\n");
        out.closeConnection();
    } else if (target.rfind("/setcookie/", 0) == 0) {
        out.respond(200, "OK", {{"Set-Cookie", target.substr(11) + "; Path=/"}}, "set\n");
    } else if (target.rfind("/setcookie-kept/", 0) == 0) {
        out.respond(
            200, "OK",
            {{"Set-Cookie", target.substr(16) + "; Path=/; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}},
            "kept\n");
    } else if (target.rfind("/aws", 0) == 0) {
        // An AWS signature without what changes with the second it was made in.
        static const std::regex moment("[0-9]{8}(T[0-9]{6}Z)?|Signature=[0-9a-f]{64}");
        out.respond(200, "OK", {},
                    std::regex_replace(request.headers.value("Authorization"), moment, "*") + "\n" +
                        (request.headers.has("X-Amz-Date") ? "dated\n" : "undated\n"));
    } else if (target.rfind("/files/", 0) == 0) {
        out.respond(200, "OK", {}, "file " + target.substr(7) + "\n");
    } else {
        out.respond(404, "Not Found", {}, "no such path\n");
    }
}

// The HSTS rows' TLS server answers /sts, /sts-sub and /sts-end with those policies (two hours,
// with subdomains, the end of one), the rest as route() does, for names that --resolve sends to
// loopback.
constexpr const char* hstsMaxAge = "7200";

void hstsRoute(const ReceivedRequest& request, Responder& out) {
    const std::string age = std::string("max-age=") + hstsMaxAge;
    if (request.target == "/sts") {
        out.respond(200, "OK", {{"Strict-Transport-Security", age}}, "policy\n");
    } else if (request.target == "/sts-sub") {
        out.respond(200, "OK", {{"Strict-Transport-Security", age + "; includeSubDomains"}},
                    "policy with subdomains\n");
    } else if (request.target == "/sts-end") {
        out.respond(200, "OK", {{"Strict-Transport-Security", "max-age=0"}}, "no policy\n");
    } else {
        route(request, out);
    }
}

ScriptedHttpServer::Options hstsTls() {
    static const testsupport::TlsIdentity identity = [] {
        testsupport::CertificateSpec spec;
        spec.commonName = "hsts.test";
        spec.dnsNames = {"hsts.test", "sub.hsts.test"};
        return testsupport::TestPki::shared().ca().issue(spec);
    }();
    ScriptedHttpServer::Options options;
    options.tls = testsupport::TlsServerOptions{identity};
    return options;
}

// An HSTS cache file as both tools' runs can be compared: without the comments each writes of
// its own, and with an end that this run's policy gave (two hours from the moment the answer
// came, which is not the same second for both) as "+max-age".
std::string comparableHsts(const std::string& content) {
    std::istringstream lines(content);
    std::string line;
    std::string kept;
    const std::time_t expected = std::time(nullptr) + std::stol(hstsMaxAge);
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto open = line.find('"');
        std::tm stamp{};
        if (open != std::string::npos &&
            strptime(line.c_str() + open + 1, "%Y%m%d %H:%M:%S", &stamp) != nullptr &&
            std::abs(static_cast<double>(timegm(&stamp) - expected)) < 600) {
            line = line.substr(0, open) + "+max-age";
        }
        kept += line + "\n";
    }
    return kept;
}

/// Something other than a regular file, put in the folder before a run.
struct SpecialFile {
    enum class Kind {
        /// A FIFO that the tool writes into: what came through is compared.
        FifoToRead,
        /// A FIFO that the tool reads: content is written into it once the tool opens it.
        FifoToWrite,
        /// A stand-in for /dev/null (the case is skipped where it cannot be made).
        NullDevice,
    };
    Kind kind;
    std::string content = {};
};

struct SideBySideCase {
    std::string name;
    /// The arguments; "{url}" stands for the server ("{port}" for its port), "{refused}" for a
    /// port where nothing listens, "{dir}" for the folder of the run.
    std::vector<std::string> arguments;
    /// Files put in the folder before the run, by name (the placeholders replaced).
    std::map<std::string, std::string> files = {};
    /// Files (relative to the folder) whose content or absence is compared.
    std::vector<std::string> compared = {};
    /// Standard input: this content, from a file or through a pipe.
    std::optional<std::string> input = std::nullopt;
    bool inputThroughPipe = false;
    /// FIFOs and devices put in the folder before the run, by name; what each is afterwards
    /// (and what came through a FIFO) is compared.
    std::map<std::string, SpecialFile> specials = {};
    /// Applied to standard output and each compared file before they are compared: for what
    /// differs by nature (the time of day), never for what the tools should agree on.
    std::string (*comparable)(const std::string&) = nullptr;
    /// Variables set for both tools' runs (a locale).
    std::map<std::string, std::string> environment = {};
    /// A feature both tools' libcurls must list (-V's "Features:"), else the case is skipped.
    const char* feature = nullptr;
};

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::map<std::string, std::optional<std::string>> files;
    std::string err;
    // When the run began and ended: the cookies it received came in between.
    std::time_t began = 0;
    std::time_t ended = 0;
};

// Whether a program's -V lists the feature.
bool hasFeature(const std::string& program, const std::string& feature) {
    const std::string out = httpctest::runProcess(program, {"-V"}).out;
    const auto line = out.find("\nFeatures:");
    const std::string features = line == std::string::npos
                                     ? std::string()
                                     : out.substr(line, out.find('\n', line + 1) - line);
    return (features + " ").find(" " + feature + " ") != std::string::npos;
}

// The libcurl a program runs on, from what its -V says ("libcurl/7.88.1"), as
// curl_version_info's version_num; 0 when it says nothing.
unsigned libcurlOf(const std::string& program) {
    const ProcessResult r = httpctest::runProcess(program, {"-V"});
    std::smatch found;
    static const std::regex libcurl("libcurl/([0-9]+)\\.([0-9]+)\\.([0-9]+)");
    if (!std::regex_search(r.out, found, libcurl)) {
        return 0;
    }
    return static_cast<unsigned>((std::stoul(found[1]) << 16) | (std::stoul(found[2]) << 8) |
                                 std::stoul(found[3]));
}

// Whether httpc runs on the libcurl that the system's curl runs on. libcurl's own remarks and
// some of its failure codes change between versions: they are compared only then.
bool onCurlsLibcurl() {
    static const bool same = [] {
        const std::string curl = systemCurl();
        return !curl.empty() && libcurlOf(curl) == libcurlOf(HTTPC_PATH);
    }();
    return same;
}

// libcurl 8.12.0 and later cap the expiry of a cookie they receive at 400 days from then,
// rounded to a minute.
constexpr unsigned LIBCURL_CAPS_EXPIRY = 0x080c00;
constexpr long long COOKIE_MAX_AGE = 400LL * 24 * 3600;

// A cookie line of a Netscape jar: its fields, the expiry (the fifth) apart.
struct CookieFields {
    std::string before;  // domain, tail-match flag, path, secure flag
    long long expiry = 0;
    std::string after;  // name, value
};

std::optional<CookieFields> cookieFields(const std::string& line) {
    std::vector<std::string::size_type> tabs;
    for (auto at = line.find('\t'); at != std::string::npos; at = line.find('\t', at + 1)) {
        tabs.push_back(at);
    }
    if (tabs.size() < 6) {
        return std::nullopt;
    }
    const std::string expiry = line.substr(tabs[3] + 1, tabs[4] - tabs[3] - 1);
    if (expiry.empty() || expiry.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return CookieFields{line.substr(0, tabs[3]), std::stoll(expiry), line.substr(tabs[4])};
}

// What httpc must write where curl wrote `curl`: the same bytes, except that a jar's cookie may
// carry another expiry where the two libcurls keep different ones, by the rule: capped at 400
// days from the moment httpc received it when its libcurl caps (and then curl's is the same
// cap at its own moment, when its libcurl caps too, or lies further away). The same cookies with
// the same flags and values in the same order, whatever the libcurls.
std::string expectedOfHttpc(const std::string& curl, const std::string& httpc,
                            const Outcome& curlRun, const Outcome& httpcRun) {
    static const unsigned curlLibcurl = libcurlOf(systemCurl());
    static const unsigned httpcLibcurl = libcurlOf(HTTPC_PATH);
    const bool httpcCaps = httpcLibcurl >= LIBCURL_CAPS_EXPIRY;
    const bool curlCaps = curlLibcurl >= LIBCURL_CAPS_EXPIRY;
    if (curlLibcurl == httpcLibcurl || !httpcCaps) {
        return curl;
    }
    const auto capped = [](long long expiry, const Outcome& run) {
        return expiry >= run.began + COOKIE_MAX_AGE - 60 &&
               expiry <= run.ended + COOKIE_MAX_AGE + 60;
    };
    std::istringstream curlLines(curl);
    std::istringstream httpcLines(httpc);
    std::string expected;
    std::string line;
    std::string other;
    while (std::getline(curlLines, line)) {
        const bool last = curlLines.eof();
        if (std::getline(httpcLines, other)) {
            const auto mine = cookieFields(other);
            const auto theirs = cookieFields(line);
            if (mine && theirs && mine->before == theirs->before && mine->after == theirs->after &&
                capped(mine->expiry, httpcRun) &&
                (curlCaps ? capped(theirs->expiry, curlRun) : theirs->expiry > mine->expiry)) {
                line = other;
            }
        }
        expected += line + (last ? "" : "\n");
    }
    return expected;
}

class CurlSideBySideTest : public testing::TestWithParam<SideBySideCase> {
protected:
    void SetUp() override {
        if (curl_.empty()) {
            GTEST_SKIP() << "curl is not installed";
        }
        if (const char* feature = GetParam().feature; feature != nullptr) {
            for (const std::string& program : {curl_, std::string(HTTPC_PATH)}) {
                if (!hasFeature(program, feature)) {
                    GTEST_SKIP() << program << "'s libcurl has no " << feature;
                }
            }
        }
    }

    Outcome run(const std::string& program) {
        const auto& c = GetParam();
        testsupport::TempDirectory directory("httpc-side-by-side");
        const std::string dir = directory.path().string();
        const bool hsts = std::any_of(c.arguments.begin(), c.arguments.end(), [](const auto& a) {
            return a.find("{tlsport}") != std::string::npos;
        });
        if (hsts && !tlsServer_) {
            tlsServer_ = std::make_unique<ScriptedHttpServer>(hstsTls(), &hstsRoute);
        }
        const auto expand = [&](const std::string& text) {
            auto expanded = replaceAll(text, "{url}", server_.url(""));
            if (tlsServer_) {
                expanded = replaceAll(expanded, "{tlsport}", std::to_string(tlsServer_->port()));
                expanded = replaceAll(expanded, "{ca}", testsupport::TestPki::shared().caFile());
            }
            expanded = replaceAll(expanded, "{port}", std::to_string(server_.port()));
            expanded = replaceAll(expanded, "{refused}", refused_.url(""));
            return expandMore(replaceAll(expanded, "{dir}", dir));
        };
        for (const auto& [name, content] : c.files) {
            directory.write(name, expand(content));
        }
        std::map<std::string, std::unique_ptr<testsupport::FifoReader>> readers;
        std::vector<std::unique_ptr<testsupport::FifoWriter>> writers;
        for (const auto& [name, special] : c.specials) {
            const auto path = directory.path() / name;
            if (special.kind == SpecialFile::Kind::FifoToRead) {
                readers[name] = std::make_unique<testsupport::FifoReader>(path);
            } else if (special.kind == SpecialFile::Kind::FifoToWrite) {
                writers.push_back(
                    std::make_unique<testsupport::FifoWriter>(path, expand(special.content)));
            } else if (const auto skip = testsupport::makeCharacterDevice(path, 1, 3)) {
                skipped_ = *skip;
                return {};
            }
        }
        {
            std::lock_guard<std::mutex> lock(flakyMutex);
            flakyCounts.clear();
        }
        std::vector<std::string> arguments;
        for (const auto& argument : c.arguments) {
            arguments.push_back(expand(argument));
        }
        httpctest::ChildProcess::Input input;
        if (c.input) {
            input.path = directory.write(".stdin", *c.input).string();
            input.throughPipe = c.inputThroughPipe;
        }
        // No configuration file of the user's, no verbose log of the client; what httpc keeps
        // in the temporary directory (the run's cookies) stays in the folder of the run.
        const std::time_t began = std::time(nullptr);
        httpctest::ChildProcess::Environment environment{
            {"HOME", dir},
            {"CURL_HOME", dir},
            {"XDG_CONFIG_HOME", dir},
            {"TMPDIR", dir},
            {"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}};
        for (const auto& [name, value] : c.environment) {
            environment[name] = value;
        }
        const ProcessResult r =
            httpctest::runProcess(program, arguments, environment, std::chrono::seconds(60), input);
        Outcome outcome;
        outcome.began = began;
        outcome.ended = std::time(nullptr);
        outcome.exitCode = r.timedOut ? -2 : r.exitCode;
        const auto comparable = [&](const std::string& text) {
            return c.comparable != nullptr ? c.comparable(text) : text;
        };
        outcome.out = comparable(replaceAll(r.out, dir, "{dir}"));
        outcome.err = r.err;
        for (const auto& name : c.compared) {
            const auto path = directory.path() / name;
            std::ifstream in(path, std::ios::binary);
            outcome.files[name] =
                in ? std::optional<std::string>(comparable(std::string(
                         std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{})))
                   : std::nullopt;
            if (outcome.files[name] && name.size() > 5 &&
                name.compare(name.size() - 5, 5, ".hsts") == 0) {
                outcome.files[name] = comparableHsts(*outcome.files[name]);
            }
        }
        for (auto& writer : writers) {
            writer->finish();
        }
        for (const auto& [name, special] : c.specials) {
            struct stat status {};
            const auto path = directory.path() / name;
            std::string kind = "gone";
            if (::lstat(path.c_str(), &status) == 0) {
                kind = S_ISFIFO(status.st_mode) ? "a FIFO"
                       : S_ISCHR(status.st_mode)
                           ? "a device " + std::to_string(major(status.st_rdev)) + "," +
                                 std::to_string(minor(status.st_rdev))
                       : S_ISREG(status.st_mode) ? "a regular file"
                                                 : "something else";
            }
            if (const auto reader = readers.find(name); reader != readers.end()) {
                kind += " that passed on: " + reader->second->finish();
            }
            outcome.files[name] = kind;
        }
        return outcome;
    }

    /// The placeholders of a suite's own servers, beyond those above.
    virtual std::string expandMore(std::string text) const { return text; }

    /// Runs both tools and compares what they did.
    void compareTools() {
        const Outcome curl = run(curl_);
        if (!skipped_.empty()) {
            GTEST_SKIP() << skipped_;
        }
        const Outcome httpc = run(HTTPC_PATH);
        EXPECT_EQ(httpc.exitCode, curl.exitCode)
            << "curl's stderr: " << curl.err << "\nhttpc's stderr: " << httpc.err;
        EXPECT_EQ(httpc.out, expectedOfHttpc(curl.out, httpc.out, curl, httpc));
        for (const auto& [name, content] : curl.files) {
            const std::optional<std::string>& written = httpc.files.at(name);
            EXPECT_EQ(written, content && written ? expectedOfHttpc(*content, *written, curl, httpc)
                                                  : content)
                << name;
        }
    }

    std::string skipped_;

    static inline const std::string curl_ = systemCurl();
    ScriptedHttpServer server_{&route};
    testsupport::UnusedPort refused_;
    std::unique_ptr<ScriptedHttpServer> tlsServer_;
};

// What each tool tells on standard error about its retries (curl writes its progress meter
// there too, where httpc writes it only to a terminal): the warnings, broken into lines as curl
// breaks them, with the delays, and the bytes thrown away.
class CurlSideBySideWarningTest : public CurlSideBySideTest {};

std::string warningsIn(const std::string& err) {
    std::istringstream lines(err);
    std::string kept;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Warning: ", 0) == 0 || line.rfind("Throwing away ", 0) == 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST_P(CurlSideBySideWarningTest, SameWarningsAndExitCode) {
    const Outcome curl = run(curl_);
    const Outcome httpc = run(HTTPC_PATH);
    const std::string shown = testing::PrintToString(GetParam().arguments);
    EXPECT_FALSE(warningsIn(curl.err).empty()) << shown << "\n" << curl.err;
    EXPECT_EQ(warningsIn(httpc.err), warningsIn(curl.err)) << shown;
    EXPECT_EQ(httpc.exitCode, curl.exitCode) << shown << "\n" << httpc.err;
    EXPECT_EQ(httpc.files, curl.files) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Retry, CurlSideBySideWarningTest,
    testing::Values(SideBySideCase{"TwoTriesAgain",
                                   {"--retry", "2", "--retry-delay", "1", "-o", "{dir}/out",
                                    "{url}/flaky/2/503"},
                                   {},
                                   {"out"}},
                    SideBySideCase{"RetryAfterInPlaceOfTheBackOff",
                                   {"--retry", "2", "-o", "{dir}/out", "{url}/retry-after/1/2"},
                                   {},
                                   {"out"}},
                    SideBySideCase{"RetryAfterPastTheMaximumTime",
                                   {"--retry", "1", "--retry-max-time", "1", "-o", "{dir}/out",
                                    "{url}/retry-after/5/1"},
                                   {},
                                   {"out"}},
                    SideBySideCase{"RefusedConnectionInALongLine",
                                   {"--retry", "1", "--retry-connrefused", "--retry-delay", "1",
                                    "-o", "{dir}/out", "{refused}/"}},
                    SideBySideCase{"EveryError",
                                   {"--retry", "1", "--retry-all-errors", "--retry-delay", "1",
                                    "-f", "-o", "{dir}/out", "{url}/status/404"}},
                    SideBySideCase{"ALongWarningOfTheCommandLine",
                                   {"-r", "0-1x", "-o", "{dir}/out", "{url}/echo"},
                                   {},
                                   {"out"}}),
    [](const testing::TestParamInfo<SideBySideCase>& test) { return test.param.name; });

// Serves the %{json} comparison, whose output has to be rewritten before it can be compared. The
// folder is a member here, so both tools work in the same one and a file written by the first is
// still there when the second starts.
class CurlSideBySideJsonTest : public testing::Test {
protected:
    void SetUp() override {
        if (systemCurl().empty()) {
            GTEST_SKIP() << "curl is not installed";
        }
    }

    // The tool's standard output, with the folder's name in place of {dir}.
    std::string runTool(const std::string& program, const std::vector<std::string>& arguments) {
        const std::string dir = directory_.path().string();
        std::vector<std::string> expanded;
        for (const auto& argument : arguments) {
            expanded.push_back(
                replaceAll(replaceAll(argument, "{url}", server_.url("")), "{dir}", dir));
        }
        const ProcessResult r = httpctest::runProcess(
            program, expanded, {{"HOME", dir}, {"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
        // ASSERT cannot be used in a function that returns a value, so the output is returned and
        // compared even after a failed run.
        EXPECT_EQ(r.exitCode, 0) << program << ": " << r.err;
        return replaceAll(r.out, dir, "{dir}");
    }

    ScriptedHttpServer server_{&route};
    testsupport::TempDirectory directory_{"httpc-side-by-side-json"};
};

TEST_P(CurlSideBySideTest, SameOutputFilesAndExitCode) {
    compareTools();
}

// form.txt mixes both kinds of line end, which -d strips and --data-binary keeps. upload.bin needs
// its explicit length of 22, because it holds a zero byte at index 5 and would otherwise end after
// "bytes".
const std::map<std::string, std::string> dataFiles = {
    {"form.txt", "line one\r\nline two\n"},
    {"body.json", "{\"from\": \"file\"}\n"},
    {"upload.bin", std::string("bytes\0with\r\nall kinds\n", 22)},
};

// A cookie file with a lasting cookie, a session cookie and an HttpOnly one for /echo only;
// the second in Set-Cookie lines, its last line without a newline.
const std::map<std::string, std::string> cookieFiles = {
    {"jar.txt",
     "# Netscape HTTP Cookie File\n\n"
     "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkept\tyes\n"
     "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n"
     "#HttpOnly_127.0.0.1\tFALSE\t/echo\tFALSE\t4102444800\thidden\t1\n"},
    {"more.txt", "Set-Cookie: more=2; Path=/\n127.0.0.1\tFALSE\t/\tFALSE\t0\tlast\t3"},
};

INSTANTIATE_TEST_SUITE_P(
    Cookies, CurlSideBySideTest,
    testing::Values(
        SideBySideCase{"File", {"-s", "-b", "{dir}/jar.txt", "{url}/echo"}, cookieFiles},
        SideBySideCase{"MissingFileIsNoCookie", {"-s", "-b", "{dir}/none.txt", "{url}/echo"}},
        SideBySideCase{"FolderIsNoCookie", {"-s", "-b", "{dir}", "{url}/echo"}},
        SideBySideCase{"FilesOneAfterTheOther",
                       {"-s", "-b", "{dir}/more.txt", "-b", "{dir}/jar.txt", "{url}/echo"},
                       cookieFiles},
        SideBySideCase{"StringsJoined", {"-s", "-b", "a=1", "-b", "b=2", "{url}/echo"}},
        SideBySideCase{"JunkSessionCookies",
                       {"-s", "-j", "-b", "{dir}/jar.txt", "-b", "{dir}/more.txt", "{url}/echo"},
                       cookieFiles},
        SideBySideCase{"EngineWithoutAFile", {"-s", "-b", "", "{url}/setcookie/z=1", "{url}/echo"}},
        SideBySideCase{"KeptBetweenTransfersOnlyWithTheEngine",
                       {"-s", "{url}/setcookie/z=1", "{url}/echo"}},
        SideBySideCase{"JarOfTheRun",
                       {"-s", "-b", "{dir}/jar.txt", "-c", "{dir}/out.txt", "{url}/setcookie/n=1",
                        "{url}/setcookie-kept/m=2", "{url}/setcookie/session=new", "{url}/echo"},
                       cookieFiles,
                       {"out.txt", "jar.txt"}},
        SideBySideCase{
            "JarWithoutTheFilesSessionCookies",
            {"-s", "-j", "-b", "{dir}/jar.txt", "-c", "{dir}/out.txt", "{url}/setcookie/n=1"},
            cookieFiles,
            {"out.txt"}},
        SideBySideCase{"JarOverTheFileItRead",
                       {"-s", "-b", "{dir}/jar.txt", "-c", "{dir}/jar.txt", "{url}/setcookie/n=1"},
                       cookieFiles,
                       {"jar.txt"}},
        SideBySideCase{"JarToStandardOutputAfterTheBodies",
                       {"-s", "-c", "-", "{url}/setcookie/n=1", "{url}/hello"}},
        SideBySideCase{"JarAfterAFailedTransfer",
                       {"-s", "-c", "{dir}/out.txt", "{url}/setcookie/n=1", "{refused}/"},
                       {},
                       {"out.txt"}},
        SideBySideCase{
            "JarWithoutCookies", {"-s", "-c", "{dir}/out.txt", "{url}/hello"}, {}, {"out.txt"}},
        SideBySideCase{"JarThatCannotBeWrittenIsNoFailure",
                       {"-s", "-c", "{dir}/missing/out.txt", "{url}/setcookie/n=1"},
                       {},
                       {"missing/out.txt"}},
        SideBySideCase{"FileAndOwnHeader",
                       {"-s", "-b", "{dir}/jar.txt", "-H", "Cookie: own=1", "{url}/echo"},
                       cookieFiles},
        // A FIFO or a device is written into and stays what it is.
        SideBySideCase{"JarIntoAFifo",
                       {"-s", "-c", "{dir}/jar.fifo", "{url}/setcookie-kept/m=2"},
                       {},
                       {},
                       std::nullopt,
                       false,
                       {{"jar.fifo", {SpecialFile::Kind::FifoToRead}}}},
        SideBySideCase{"JarIntoANullDevice",
                       {"-s", "-c", "{dir}/null", "{url}/setcookie-kept/m=2", "{url}/echo"},
                       {},
                       {},
                       std::nullopt,
                       false,
                       {{"null", {SpecialFile::Kind::NullDevice}}}},
        SideBySideCase{
            "NullDeviceAsTheCookieFile",
            {"-s", "-b", "{dir}/null", "-c", "{dir}/null", "{url}/setcookie/n=1", "{url}/echo"},
            {},
            {},
            std::nullopt,
            false,
            {{"null", {SpecialFile::Kind::NullDevice}}}},
        SideBySideCase{"FileFromAFifo",
                       {"-s", "-b", "{dir}/jar.fifo", "{url}/echo"},
                       {},
                       {},
                       std::nullopt,
                       false,
                       {{"jar.fifo",
                         {SpecialFile::Kind::FifoToWrite,
                          "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tpiped\tyes\n"}}}}),
    [](const testing::TestParamInfo<SideBySideCase>& test) { return test.param.name; });

// --hsts: the cache file read before the run and written after it, each URL's http:// turned
// into https:// for the hosts it names (curl 7.88 does the same from its own engine).
const std::vector<std::string> hstsTool = {"-s",
                                           "--cacert",
                                           "{ca}",
                                           "--resolve",
                                           "hsts.test:{tlsport}:127.0.0.1",
                                           "--resolve",
                                           "sub.hsts.test:{tlsport}:127.0.0.1"};

std::vector<std::string> withHsts(std::vector<std::string> rest) {
    std::vector<std::string> arguments = hstsTool;
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    return arguments;
}

const std::map<std::string, std::string> hstsFiles = {
    {"known.hsts",
     "# Your HSTS cache. https://curl.se/docs/hsts.html\n"
     "# This file was generated by libcurl! Edit at your own risk.\n"
     "hsts.test \"20991231 00:00:00\"\n"},
    {"subdomains.hsts", ".hsts.test \"unlimited\"\n"},
};

INSTANTIATE_TEST_SUITE_P(
    Hsts, CurlSideBySideTest,
    testing::Values(
        SideBySideCase{"PolicyLearnedOverHttps",
                       withHsts({"--hsts", "{dir}/new.hsts", "https://hsts.test:{tlsport}/sts"}),
                       {},
                       {"new.hsts"}},
        SideBySideCase{"KnownHostIsUpgraded",
                       withHsts({"--hsts", "{dir}/known.hsts", "-w", "%{url_effective}\n",
                                 "http://hsts.test:{tlsport}/echo"}),
                       hstsFiles,
                       {"known.hsts"}},
        SideBySideCase{"LearnedThenUsedInOneRun",
                       withHsts({"--hsts", "{dir}/new.hsts", "-w", "%{url_effective}\n",
                                 "https://hsts.test:{tlsport}/sts-sub",
                                 "http://sub.hsts.test:{tlsport}/hello"}),
                       {},
                       {"new.hsts"}},
        SideBySideCase{"SubdomainsOfAKnownHost",
                       withHsts({"--hsts", "{dir}/subdomains.hsts", "-w", "%{url_effective}\n",
                                 "http://sub.hsts.test:{tlsport}/hello"}),
                       hstsFiles,
                       {"subdomains.hsts"}},
        SideBySideCase{
            "MaxAgeZeroEndsAPolicy",
            withHsts({"--hsts", "{dir}/known.hsts", "https://hsts.test:{tlsport}/sts-end"}),
            hstsFiles,
            {"known.hsts"}},
        SideBySideCase{"AnAddressHasNoPolicy",
                       withHsts({"--hsts", "{dir}/new.hsts", "https://127.0.0.1:{tlsport}/sts"}),
                       {},
                       {"new.hsts"}},
        SideBySideCase{"WithoutAFileForOneRun", withHsts({"--hsts", "", "-w", "%{url_effective}\n",
                                                          "https://hsts.test:{tlsport}/sts",
                                                          "http://hsts.test:{tlsport}/hello"})},
        SideBySideCase{
            "PlainUrlOfAnotherHostStaysPlain",
            withHsts({"--hsts", "{dir}/known.hsts", "-w", "%{url_effective}\n", "{url}/hello"}),
            hstsFiles,
            {"known.hsts"}}),
    [](const testing::TestParamInfo<SideBySideCase>& test) { return test.param.name; });

// These cases look mainly at how the request's URL is put together, which /echo shows in its first
// line. {port} is used where a user name has to stand between scheme and host, a place that {url}
// cannot offer. The refused URL comes first in one case and last in another, because the exit code
// can depend on which transfer ended the run. The bytes \xc3\xa9 are one character in UTF-8, so
// percent-encoding turns it into two triplets.
INSTANTIATE_TEST_SUITE_P(
    QueriesFormsAndUserNames, CurlSideBySideTest,
    testing::Values(
        SideBySideCase{"UrlQueryForms",
                       {"-s", "--url-query", "a=b c", "--url-query", "=q&r/\xc3\xa9", "--url-query",
                        "@form.txt", "--url-query", "name@form.txt", "--url-query", "n",
                        "--url-query", "+raw=%41&b", "{url}/echo?z=1#fragment"},
                       dataFiles},
        SideBySideCase{"UrlQueryEmptyParts",
                       {"-s", "--url-query", "", "--url-query", "a=1", "--url-query",
                        "x@{dir}/missing.txt", "--url-query", "+", "{url}/echo"}},
        SideBySideCase{"UrlQueryOnEveryUrl",
                       {"-s", "--url-query", "a=1", "{url}/echo", "{url}/echo?b=2"}},
        SideBySideCase{"UrlQueryGivesAPath",
                       {"-s", "-w", "%{url_effective}", "--url-query", "a=1", "{url}"}},
        SideBySideCase{"UrlQueryWithPostData",
                       {"-s", "--url-query", "a=1", "-d", "k=v", "{url}/echo"}},
        SideBySideCase{
            "QueryOfGetInCurlsHexDigits",
            {"-s", "-G", "--data-urlencode", "a=\xc3\xa9/ ?", "-d", "b=%4A", "{url}/echo?z=%4B"}},
        SideBySideCase{"FormStringTakenAsItIs",
                       {"-s", "--form-string", "n=@v;type=x/y", "--form-string", "m=<w", "-F",
                        "f=plain", "{url}/echo"}},
        SideBySideCase{"FormStringWithoutAName", {"-s", "--form-string", "novalue", "{url}/echo"}},
        SideBySideCase{
            "UserNameRefusedThenTheNextUrl",
            {"-s", "--disallow-username-in-url", "http://u:p@127.0.0.1:{port}/echo", "{url}/echo"}},
        SideBySideCase{
            "UserNameRefusedLast",
            {"-s", "--disallow-username-in-url", "{url}/echo", "http://@127.0.0.1:{port}/echo"}},
        SideBySideCase{
            "UserFromTheOptionIsAllowed",
            {"-s", "--disallow-username-in-url", "-u", "alice:secret", "{url}/basic-auth"}}),
    [](const testing::TestParamInfo<SideBySideCase>& test) { return test.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Httpc, CurlSideBySideTest,
    testing::Values(
        SideBySideCase{"Get", {"-s", "{url}/hello"}},
        SideBySideCase{"Include", {"-s", "-i", "{url}/hello"}},
        SideBySideCase{"Head", {"-s", "-I", "{url}/hello"}},
        SideBySideCase{"IncludeShowsHttp10", {"-s", "-i", "{url}/http10"}},
        SideBySideCase{
            "DumpHeaderShowsHttp10", {"-s", "-D", "{dir}/head", "{url}/http10"}, {}, {"head"}},
        SideBySideCase{"HeadersAndAgent",
                       {"-s", "-H", "X-Custom: one", "-A", "agent/2", "{url}/echo"}},
        // "Name;" sends the header empty; "Name:" keeps the tool's own header of that name out,
        // but not one the command line names too.
        SideBySideCase{"EmptyHeader", {"-s", "-H", "X-Empty;", "{url}/echo"}},
        SideBySideCase{"EmptyDefaultHeader", {"-s", "-H", "Accept;", "{url}/echo"}},
        SideBySideCase{"RemovedDefaultHeader", {"-s", "-H", "Accept:", "{url}/echo"}},
        SideBySideCase{"RemovedDefaultHeaderNamedToo",
                       {"-s", "-H", "Accept: text/plain", "-H", "Accept:", "{url}/echo"}},
        SideBySideCase{"RemovedAgent", {"-s", "-A", "", "{url}/echo"}},
        SideBySideCase{"RemovedJsonAccept", {"-s", "--json", "{}", "-H", "Accept:", "{url}/echo"}},
        SideBySideCase{"RemovedAuthorizationOfTheUser",
                       {"-s", "-u", "alice:secret", "-H", "Authorization:", "{url}/echo"}},
        SideBySideCase{
            "WriteOutAfterAFile",
            {"-s", "-o", "{dir}/out", "-w",
             "%{http_code} %{size_download} %{content_type} %{filename_effective}", "{url}/hello"},
            {},
            {"out"}},
        SideBySideCase{"WriteOutOfTheResponses",
                       {"-s", "-o", "{dir}/out", "-w",
                        "%{http_version} %{scheme} %{remote_ip} %{num_headers} %{size_header} "
                        "%{content_type} %header{x-test}|%header{X-Nope}|%{urlnum}\n",
                        "{url}/hello", "{url}/http10", "{url}/files/[1-2]"}},
        SideBySideCase{"WriteOutRedirectUrl",
                       {"-s", "-w", "%{redirect_url}|%{http_code}", "{url}/redirect"}},
        SideBySideCase{"WriteOutNoRedirectUrlWhenFollowed",
                       {"-s", "-L", "-w", "[%{redirect_url}]", "{url}/redirect"}},
        SideBySideCase{"WriteOutOnError",
                       {"-s", "-w", "%{http_code}%{onerror} failed: %{exitcode}\n", "{url}/hello",
                        "{refused}/"}},
        SideBySideCase{"WriteOutOfTheRequest",
                       {"-s", "-e", "http://from.example/", "-d", "abc", "-w",
                        "%{referer} %{size_upload} %{method}", "{url}/echo"}},
        SideBySideCase{
            "WriteOutNothingForAFailure",
            {"-s", "-w", "[%{http_version}|%{scheme}|%{remote_ip}|%{remote_port}]", "{refused}/"}},
        SideBySideCase{
            "WriteOutHeaderJson",
            {"-s", "-o", "{dir}/out", "-w", "%{header_json}", "{url}/hello", "{url}/redirect"}},
        SideBySideCase{"ErrorStatusWithoutFail", {"-s", "-w", "%{http_code}", "{url}/status/500"}},
        SideBySideCase{"Fail", {"-s", "-f", "-w", "%{http_code}", "{url}/status/404"}},
        SideBySideCase{"FailWithBody", {"-s", "--fail-with-body", "{url}/status/404"}},
        SideBySideCase{"FailShowsTheHeadAskedFor", {"-s", "-f", "-i", "{url}/status/404"}},
        SideBySideCase{"FailShowsTheHeadAskedForInAFile",
                       {"-s", "-f", "-I", "-o", "{dir}/out", "{url}/status/404"},
                       {{"out", "old\n"}},
                       {"out"}},
        SideBySideCase{"FailWithBodyIntoAFile",
                       {"-s", "--fail-with-body", "-o", "{dir}/out", "{url}/status/503"},
                       {},
                       {"out"}},
        SideBySideCase{"RedirectNotFollowed", {"-s", "-w", "%{http_code}", "{url}/redirect"}},
        SideBySideCase{"RedirectFollowed",
                       {"-s", "-L", "-w", "%{num_redirects} %{url_effective}", "{url}/redirect"}},
        SideBySideCase{"ConnectionRefused", {"-s", "-w", "%{http_code} %{exitcode}", "{refused}/"}},
        SideBySideCase{"DataJoined", {"-s", "-d", "a=1", "-d", "b=2", "{url}/echo"}},
        SideBySideCase{"DataFromFileWithoutLineEnds",
                       {"-s", "-d", "@{dir}/form.txt", "{url}/echo"},
                       dataFiles},
        SideBySideCase{"DataBinaryFromFile",
                       {"-s", "--data-binary", "@{dir}/upload.bin", "{url}/echo"},
                       dataFiles},
        // Read as curl reads it: the FIFO waits for its writer.
        SideBySideCase{"DataFromAFifo",
                       {"-s", "-d", "@{dir}/data.fifo", "-d", "b=2", "{url}/echo"},
                       {},
                       {},
                       std::nullopt,
                       false,
                       {{"data.fifo", {SpecialFile::Kind::FifoToWrite, "a=1\r\nand more\n"}}}},
        SideBySideCase{
            "ConfigFromAFifo",
            {"-K", "{dir}/config.fifo", "{url}/echo"},
            {},
            {},
            std::nullopt,
            false,
            {{"config.fifo",
              {SpecialFile::Kind::FifoToWrite, "silent\nheader = \"X-Custom: piped\"\n"}}}},
        SideBySideCase{"DataRawKeepsTheAt", {"-s", "--data-raw", "@not-a-file", "{url}/echo"}},
        SideBySideCase{"DataUrlencodeForms",
                       {"-s", "--data-urlencode", "a b&c=d/\xc3\xa9~", "--data-urlencode", "=x y",
                        "--data-urlencode", "plain text+", "--data-urlencode", "f@{dir}/form.txt",
                        "--data-urlencode", "@{dir}/form.txt", "{url}/echo"},
                       dataFiles},
        SideBySideCase{"Json", {"-s", "--json", "{\"a\":1}", "--json", "[2]", "{url}/echo"}},
        SideBySideCase{"JsonAfterFormDataAndFromFile",
                       {"-s", "-d", "x=1", "--json", "@{dir}/body.json", "{url}/echo"},
                       dataFiles},
        SideBySideCase{"JsonWithOwnHeaders",
                       {"-s", "--json", "{}", "-H", "Content-Type: text/x-json", "-H",
                        "Accept: text/plain", "{url}/echo"}},
        SideBySideCase{"GetPutsTheDataInTheQuery",
                       {"-s", "-G", "-d", "a=1", "--data-urlencode", "q=x y", "{url}/echo?z=0"}},
        SideBySideCase{"GetWithHead", {"-s", "-G", "-I", "-d", "a=1", "{url}/echo"}},
        SideBySideCase{"CustomMethodWithData", {"-s", "-X", "PATCH", "-d", "p=1", "{url}/echo"}},
        SideBySideCase{
            "UploadNamedAfterTheFile", {"-s", "-T", "{dir}/upload.bin", "{url}/echo/"}, dataFiles},
        SideBySideCase{"UploadFromAPipe",
                       {"-s", "-T", "-", "{url}/echo"},
                       {},
                       {},
                       std::string(200000, 'p'),
                       true},
        SideBySideCase{"DataFromStandardInputWithoutLineEnds",
                       {"-s", "-d", "@-", "{url}/echo"},
                       {},
                       {},
                       std::string("a=1\r\nb=2\n"),
                       true},
        SideBySideCase{"UploadFromAPipeCannotBeSentAgain",
                       {"-s", "--anyauth", "-u", "alice:secret", "-T", "-", "{url}/basic-auth"},
                       {},
                       {},
                       std::string(100000, 'x'),
                       true},
        SideBySideCase{"UserBasic", {"-s", "-u", "alice:secret", "{url}/basic-auth"}},
        SideBySideCase{"UserWrongPassword",
                       {"-s", "-w", "%{http_code}", "-u", "alice:wrong", "{url}/basic-auth"}},
        SideBySideCase{"UserWithoutPassword", {"-s", "-u", "alice:", "{url}/echo"}},
        SideBySideCase{"UserHeaderOfOwnWins",
                       {"-s", "-u", "alice:secret", "-H", "Authorization: Bearer t", "{url}/echo"}},
        SideBySideCase{"AnyAuthAnswersTheChallenge",
                       {"-s", "--anyauth", "-u", "alice:secret", "{url}/basic-auth"}},
        SideBySideCase{"NoBasicLeavesTheOtherMethods",
                       {"-s", "--anyauth", "--no-basic", "-u", "alice:secret", "{url}/basic-auth"}},
        SideBySideCase{"NoBasicAfterBasic",
                       {"-s", "--basic", "--no-basic", "-u", "alice:secret", "{url}/echo"}},
        SideBySideCase{"NoProgressMeter", {"--no-progress-meter", "{url}/hello"}},
        SideBySideCase{"Referer", {"-s", "-e", "http://from.example/page", "{url}/echo"}},
        SideBySideCase{"RefererAuto", {"-s", "-e", "http://from.example/;auto", "{url}/echo"}},
        SideBySideCase{"Range", {"-s", "-r", "0-99,200-", "{url}/echo"}},
        SideBySideCase{"RangeOfALoneNumber", {"-s", "-r", "500", "{url}/echo"}},
        SideBySideCase{"RangeOfABody", {"-s", "-r", "0-3", "-d", "abcd", "{url}/echo"}},
        SideBySideCase{"DumpHeaderToAFile",
                       {"-s", "-D", "{dir}/head", "-o", "{dir}/body", "{url}/hello"},
                       {},
                       {"head", "body"}},
        SideBySideCase{"DumpHeaderToStdout", {"-s", "-D", "-", "{url}/hello"}},
        SideBySideCase{"DumpHeaderOfEachTransfer",
                       {"-s", "-D", "{dir}/head", "{url}/hello", "{url}/status/404"},
                       {{"head", "an older head\n"}},
                       {"head"}},
        SideBySideCase{"DumpHeaderWithFail",
                       {"-s", "-f", "-D", "{dir}/head", "{url}/status/404"},
                       {},
                       {"head"}},
        SideBySideCase{"OutputDirWithRemoteName",
                       {"-s", "--output-dir", "{dir}", "-O", "{url}/files/name.txt", "-w",
                        "%{filename_effective}"},
                       {},
                       {"name.txt"}},
        SideBySideCase{"RemoteNameAll",
                       {"-s", "--remote-name-all", "--output-dir", "{dir}", "{url}/files/a.txt",
                        "-o", "{dir}/b.out", "{url}/files/b.txt"},
                       {},
                       {"a.txt", "b.txt", "b.out"}},
        SideBySideCase{"NoRemoteNameForTheNextUrl",
                       {"-s", "--remote-name-all", "--output-dir", "{dir}", "{url}/files/a.txt",
                        "--no-remote-name", "{url}/files/b.txt", "{url}/files/c.txt"},
                       {},
                       {"a.txt", "b.txt", "c.txt"}},
        SideBySideCase{"OutputDirAlsoBeforeAnAbsolutePath",
                       {"-s", "--output-dir", "{dir}/sub", "-o", "{dir}/out", "{url}/hello"},
                       {{"sub/keep", ""}},
                       {"out"}},
        SideBySideCase{"CreateDirs",
                       {"-s", "--create-dirs", "-o", "{dir}/a/b/out", "{url}/hello"},
                       {},
                       {"a/b/out"}},
        SideBySideCase{"MissingFolderWithoutCreateDirs",
                       {"-s", "-o", "{dir}/a/b/out", "{url}/hello"},
                       {},
                       {"a/b/out"}},
        SideBySideCase{"EmptyBodyEmptiesAFile",
                       {"-s", "-o", "{dir}/out", "{url}/empty"},
                       {{"out", "old content\n"}},
                       {"out"}},
        SideBySideCase{"FailLeavesAFile",
                       {"-s", "-f", "-o", "{dir}/out", "{url}/status/404"},
                       {{"out", "old content\n"}},
                       {"out"}},
        SideBySideCase{"RefusedLeavesAFile",
                       {"-s", "-o", "{dir}/out", "{refused}/"},
                       {{"out", "old content\n"}},
                       {"out"}},
        SideBySideCase{"CutBodyLeavesWhatArrived",
                       {"-s", "-o", "{dir}/out", "{url}/cut"},
                       {{"out", "old content\n"}},
                       {"out"}},
        SideBySideCase{"RemoveOnError",
                       {"-s", "--remove-on-error", "-o", "{dir}/out", "{url}/cut"},
                       {{"out", "old content\n"}},
                       {"out"}},
        SideBySideCase{"Glob", {"-s", "-w", "%{url}\n", "{url}/files/{a,b}[1-2]x[08-10:2]"}},
        SideBySideCase{"GlobIntoNamedFiles",
                       {"-s", "-o", "{dir}/out-#2-#1-#3", "{url}/files/{one,two}/[a-b]"},
                       {},
                       {"out-a-one-#3", "out-b-one-#3", "out-a-two-#3", "out-b-two-#3"}},
        SideBySideCase{"GlobBadRange", {"-s", "-w", "%{exitcode}", "{url}/files/[3-1]"}},
        SideBySideCase{"GlobUnmatchedBrace", {"-s", "{url}/files/{a,b"}},
        SideBySideCase{"GlobOff", {"-s", "-g", "-w", "%{url} %{exitcode}", "{url}/files/[1-2]"}},
        SideBySideCase{"GlobEscaped", {"-s", "-w", "%{url}", "{url}/files/\\{a\\}"}},
        SideBySideCase{"Form",
                       {"-s", "-F", "a=1 2", "-F", "f=@{dir}/form.txt", "-F",
                        "g=@{dir}/upload.bin;type=image/x;filename=z.q", "-F", "h=<{dir}/form.txt",
                        "-F", "j=@{dir}/body.json", "-F", "t=text;type=text/x-plain", "{url}/echo"},
                       dataFiles},
        SideBySideCase{
            "FormSentAgainAfterTheChallenge",
            {"-s", "--anyauth", "-u", "alice:secret", "-F", "f=@{dir}/big.bin", "{url}/basic-auth"},
            {{"big.bin", std::string(300000, 'b')}}},
        SideBySideCase{"FormFileMissing",
                       {"-s", "-w", "%{exitcode}", "-F", "f=@{dir}/absent", "{url}/echo"}},
        // Quoted words with \\ and \" in them, a type running on over ";", a file list sent as
        // one multipart/mixed part, a file name on a value, a part without a name, a part's
        // own header line, an attribute curl skips.
        SideBySideCase{
            "FormQuotingListsAndOddParts",
            {"-s", "-F", "q=@\"{dir}/form.txt\";type=text/x;filename=\"a\\\\b\\\"c;d.txt\"", "-F",
             "l=@{dir}/form.txt,{dir}/upload.bin;type=image/x,{dir}/body.json", "-F",
             "v=text;filename=v.pdf", "-F", "h= <b>x</b> ;type=text/html;charset=x", "-F",
             "=unnamed", "-F", "p=plain;headers=X-Part: 1;skipped=1", "-F",
             "s=\" quoted; value \";type=a/b", "{url}/echo"},
            dataFiles},
        SideBySideCase{"FormTypeFromAHeader",
                       {"-s", "-H", "Content-Type: text/info", "-F", "a=1", "-F",
                        "f=@{dir}/form.txt", "{url}/echo"},
                       dataFiles},
        SideBySideCase{"FormFormDataTypeWithAParameter",
                       {"-s", "-H", "content-type: multipart/form-data; charset=utf-8", "-F", "a=1",
                        "{url}/echo"}},
        SideBySideCase{"FormBadType", {"-s", "-F", "a=1;type=nonsense", "{url}/echo"}},
        // A non-ASCII host name is read in the locale's character set and sent in its IDN
        // form; in the C locale it cannot be read.
        SideBySideCase{
            "IdnHostInAUtf8Locale",
            {"-s", "--resolve", "xn--4cab6c.se:{port}:127.0.0.1", "-w",
             "%{url_effective} %{exitcode}", "http://\xc3\xa5\xc3\xa4\xc3\xb6.se:{port}/echo"},
            {},
            {},
            std::nullopt,
            false,
            {},
            nullptr,
            {{"LC_ALL", "C.UTF-8"}},
            "IDN"},
        SideBySideCase{"IdnHostInTheCLocale",
                       {"-s", "--resolve", "xn--4cab6c.se:{port}:127.0.0.1", "-w", "%{exitcode}",
                        "http://\xc3\xa5\xc3\xa4\xc3\xb6.se:{port}/echo"},
                       {},
                       {},
                       std::nullopt,
                       false,
                       {},
                       nullptr,
                       {{"LC_ALL", "C"}},
                       "IDN"},
        SideBySideCase{"FormWithDataConflicts", {"-s", "-F", "a=1", "-d", "b=2", "{url}/echo"}},
        SideBySideCase{"ConfigFile",
                       {"-K", "{dir}/config", "-w", "%{http_code}"},
                       {{"config",
                         "# options for the echo\n"
                         "silent\n"
                         "header = \"X-Custom: with blanks\\t\\\"quoted\\\"\"\n"
                         "  --data-raw a=1\n"
                         "referer: http://from.example/\n"
                         "-A agent/9\n"
                         "no-such-option\n"
                         "url = \"{url}/echo\"\n"}}},
        SideBySideCase{"ConfigFileMissing", {"-s", "-K", "{dir}/absent", "{url}/hello"}},
        SideBySideCase{"RetryAfterAnHttpError",
                       {"-s", "--retry", "2", "-w", "%{http_code}\n", "{url}/flaky/1/503"}},
        SideBySideCase{"RetryGivesUpWithTheLastAnswer",
                       {"-s", "--retry", "1", "--retry-delay", "1", "-w", "%{http_code}",
                        "{url}/flaky/5/500"}},
        SideBySideCase{"RetryNotForOtherStatuses",
                       {"-s", "--retry", "3", "-w", "%{http_code}", "{url}/flaky/1/404"}},
        SideBySideCase{"RetryWithFail", {"-s", "-f", "--retry", "1", "{url}/flaky/1/429"}},
        SideBySideCase{"RetryThrowsAwayAFailedBodyInAFile",
                       {"-s", "--retry", "1", "-o", "{dir}/out", "{url}/flaky/1/502"},
                       {},
                       {"out"}},
        SideBySideCase{"RetryNotForARefusedConnection",
                       {"-s", "--retry", "3", "-w", "%{exitcode}", "{refused}/"}},
        SideBySideCase{
            "RetryForARefusedConnectionWhenAsked",
            {"-s", "--retry", "1", "--retry-connrefused", "-w", "%{exitcode}", "{refused}/"}},
        SideBySideCase{"ResumeFromTheFileSize",
                       {"-s", "-C", "-", "-o", "{dir}/out", "{url}/ranged"},
                       {{"out", "0123"}},
                       {"out"}},
        SideBySideCase{"ResumeWithoutAFileGetsItAll",
                       {"-s", "-C", "-", "-o", "{dir}/out", "-w", "%{http_code}", "{url}/ranged"},
                       {},
                       {"out"}},
        SideBySideCase{"ResumeOfACompleteFile",
                       {"-s", "-C", "-", "-o", "{dir}/out", "-w", "%{http_code}", "{url}/ranged"},
                       {{"out", "0123456789abcdef\n"}},
                       {"out"}},
        SideBySideCase{"ResumeOfACompleteFileWithFailAndHead",
                       {"-s", "-f", "-i", "-C", "-", "-o", "{dir}/out", "{url}/ranged"},
                       {{"out", "0123456789abcdef\n"}},
                       {"out"}},
        SideBySideCase{"ResumeIgnoredByTheServer",
                       {"-s", "-C", "-", "-o", "{dir}/out", "-w", "%{http_code}", "{url}/hello"},
                       {{"out", "abc"}},
                       {"out"}},
        SideBySideCase{"ResumeRefusedByTheServer",
                       {"-s", "-C", "-", "-o", "{dir}/out", "{url}/status/404"},
                       {{"out", "abc"}},
                       {"out"}},
        SideBySideCase{"ResumeFromAnOffsetOntoStdout", {"-s", "-C", "5", "-i", "{url}/ranged"}},
        SideBySideCase{"ResumeReplacesARange", {"-s", "-C", "7", "-r", "0-1", "{url}/echo"}},
        SideBySideCase{
            "NoProxyForAListedHost",
            {"-s", "-x", "{refused}", "--noproxy", "example.com,127.0.0.1", "{url}/hello"}},
        SideBySideCase{"NoProxyForARange",
                       {"-s", "-x", "{refused}", "--noproxy", "127.0.0.0/8", "{url}/hello"}},
        SideBySideCase{"NoProxyForEveryHost",
                       {"-s", "-x", "{refused}", "--noproxy", "*", "{url}/hello"}},
        SideBySideCase{"ProxyForAHostNotListed",
                       {"-s", "-x", "{refused}", "--noproxy", "127.0.0.2,.localhost", "-w",
                        "%{exitcode}", "{url}/hello"}},
        SideBySideCase{"AnyMethodToken", {"-s", "-X", "OPTIONS", "-w", "%{method}", "{url}/echo"}},
        SideBySideCase{"AnyMethodTokenWithData",
                       {"-s", "-X", "PROPFIND", "-d", "<x/>", "{url}/echo"}},
        SideBySideCase{"CookieString", {"-s", "-b", "a=1; b=2", "{url}/echo"}},
        SideBySideCase{"CookieHeaderOfOwnWins",
                       {"-s", "-b", "a=1", "-H", "Cookie: c=3", "{url}/echo"}},
        SideBySideCase{"ResolveToLoopback",
                       {"-s", "--resolve", "example.test:{port}:127.0.0.1", "-w", "%{remote_ip}",
                        "http://example.test:{port}/echo"}},
        SideBySideCase{"Compressed", {"-s", "--compressed", "{url}/gzip"}},
        SideBySideCase{"NotCompressedUnlessAsked", {"-s", "{url}/gzip"}},
        SideBySideCase{"CompressedAsksForEveryCoding", {"-s", "--compressed", "{url}/echo"}},
        SideBySideCase{"Http11AndIpv4AndRateLimit",
                       {"-s", "--http1.1", "-4", "--limit-rate", "1m", "-w", "%{http_version}",
                        "{url}/hello"}},
        SideBySideCase{"RemoveOnErrorKeepsAFileNeverOpened",
                       {"-s", "--remove-on-error", "-o", "{dir}/out", "{refused}/"},
                       {{"out", "old content\n"}},
                       {"out"}}),
    [](const testing::TestParamInfo<SideBySideCase>& test) { return test.param.name; });

// %{json} holds the same keys in the same order with the same values, but for those that
// measure time or speed and the request's size (each tool sends its own User-Agent), and for
// those that httpc leaves out: TLS certificate details, FTP, the local end, the proxy's
// CONNECT, connection counts and the pretransfer and redirect times, which the client does
// not report. Each tool names its own libcurl ("curl_version"), which need not be the same one.
std::string comparableJson(std::string json) {
    static const std::regex version("\"curl_version\":\"libcurl/[^\"]*\"");
    json = std::regex_replace(json, version, "\"curl_version\":\"libcurl/V\"");
    static const std::regex unsupported(
        "\"(certs|ftp_entry_path|http_connect|local_ip|local_port|num_certs|num_connects|"
        "proxy_ssl_verify_result|ssl_verify_result|time_pretransfer|time_redirect)\":"
        "(\"[^\"]*\"|[^,}]*),");
    static const std::regex measured("\"(time_[a-z]+|speed_[a-z]+|size_request)\":[0-9.]+");
    json = std::regex_replace(json, unsupported, "");
    return std::regex_replace(json, measured, "\"$1\":N");
}

TEST_F(CurlSideBySideJsonTest, SameKeysAndValues) {
    // The first line sends the body to a file and leaves the JSON alone on standard output; in the
    // other two the bodies are compared along with it. The last makes three transfers, one over
    // HTTP/1.0 and two from the glob, and so covers values that change from one transfer to the
    // next.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-s", "-w", "%{json}", "-o", "{dir}/out", "{url}/hello"},
             {"-s", "-w", "%{json}", "-e", "http://from.example/", "-d", "a=1", "{url}/redirect"},
             {"-s", "-w", "%{json}", "{url}/http10", "{url}/files/[1-2]"},
         }) {
        const std::string curl = comparableJson(runTool(systemCurl(), arguments));
        const std::string httpc = comparableJson(runTool(HTTPC_PATH, arguments));
        EXPECT_EQ(httpc, curl) << testing::PrintToString(arguments);
    }
}

// Without its date lines, which may fall in different seconds for the two tools.
std::string withoutDates(const std::string& text) {
    // Lines are split at the newline, so the \r of a header line stays and is compared. A last
    // line without a newline gains one, for both tools alike.
    std::istringstream lines(text);
    std::string kept;
    std::string line;
    while (std::getline(lines, line)) {
        // HTTP/2 header names are lower case, while HTTP/1.1 heads usually have "Date:", and the
        // command lines below ask for both versions. The name must stand at the start of the line,
        // so text that mentions it further in is kept.
        if (line.rfind("date:", 0) != 0 && line.rfind("Date:", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// nginx over TLS answers with HTTP/2: the heads and -w values name it as curl names them.
TEST(CurlSideBySideNginxTest, Http2HeadsAndVersion) {
    // There is no fixture to skip for this test, so it looks for curl itself, and it does so
    // before NginxFixture is constructed.
    const std::string curl = systemCurl();
    if (curl.empty() || !testsupport::NginxFixture::available()) {
        GTEST_SKIP() << "curl or nginx is not installed";
    }
    testsupport::NginxFixture nginx;
    testsupport::TempDirectory directory("httpc-side-by-side-h2");
    const std::string ca = testsupport::TestPki::shared().caFile().string();
    const std::string file = nginx.httpsUrl("/files/100b.bin");
    const std::string head = (directory.path() / "head").string();
    // These hold real paths and URLs, since no placeholders are expanded here. The URL made with
    // substr is the address cut before "/files", so it has no path. Files written with -o are not
    // read back: the test rests on standard output and the exit code, which is why the head is
    // sent to "-" where it is to be compared.
    const std::vector<std::vector<std::string>> commandLines = {
        {"-s", "-i", file},
        {"-s", "-I", file},
        {"-s", "-D", "-", "-o", (directory.path() / "body").string(), file},
        {"-s", "-o", (directory.path() / "body").string(), "-w",
         "%{http_version} %{scheme} %{http_code} %{size_download}", file},
        {"-s", "-I", "-w", "%{http_version}", nginx.httpUrl("/files/100b.bin")},
        {"-k", "-s", "-o", (directory.path() / "body").string(), "-w", "%{http_version}", file},
        {"-s", "-o", (directory.path() / "body").string(), "-w", "%{http_version} %{exitcode}",
         file.substr(0, file.find("/files"))},
        {"-s", "--http1.1", "-I", file},
        {"-s", "--capath", directory.path().string(), "-w", "%{exitcode}", file},
    };
    for (const auto& arguments : commandLines) {
        // -k needs no CA.
        const bool insecure = arguments.front() == "-k";
        // An insecure line gets no CA, so -k alone has to make the certificate acceptable. The
        // check above reads front(), so a line that uses -k must begin with it or it is given
        // --cacert as well.
        std::vector<std::string> withCa =
            insecure ? std::vector<std::string>{} : std::vector<std::string>{"--cacert", ca};
        withCa.insert(withCa.end(), arguments.begin(), arguments.end());
        // HOME points to the test's folder, so curl does not pick up settings from the user's
        // home.
        const ProcessResult fromCurl =
            httpctest::runProcess(curl, withCa, {{"HOME", directory.path().string()}});
        const ProcessResult fromHttpc = httpctest::runProcess(
            HTTPC_PATH, withCa, {{"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
        const std::string shown = testing::PrintToString(arguments);
        EXPECT_EQ(fromHttpc.exitCode, fromCurl.exitCode) << shown << "\n" << fromHttpc.err;
        EXPECT_EQ(withoutDates(fromHttpc.out), withoutDates(fromCurl.out)) << shown;
    }
}

// ---------------------------------------------------------------------------------------
// Transport, TLS, proxies and traces: the same comparison with more servers, "{socks}" a SOCKS
// proxy's port, "{proxy}" an HTTP proxy's, "{tlsproxy}" an HTTPS proxy's (a test-CA
// certificate; "{ca}" is the CA file), "{unix}" the path of a server's Unix socket, and "{pp}"
// the URL of a server that expects a PROXY protocol line.

testsupport::ForwardProxy::Options tlsProxyOptions() {
    testsupport::ForwardProxy::Options options;
    options.tls = testsupport::TlsServerOptions{
        testsupport::TestPki::shared().identity(testsupport::ServerCertificate::Valid)};
    return options;
}

ScriptedHttpServer::Options onUnixSocket(const testsupport::TempDirectory& directory) {
    ScriptedHttpServer::Options options;
    options.unixSocketPath = (directory.path() / "daemon.sock").string();
    return options;
}

ScriptedHttpServer::Options expectingProxyLines() {
    ScriptedHttpServer::Options options;
    options.proxyProtocol = true;
    return options;
}

class CurlSideBySideTransportTest : public CurlSideBySideTest {
protected:
    std::string expandMore(std::string text) const override {
        text = replaceAll(text, "{socks}", std::to_string(socks_.port()));
        text = replaceAll(text, "{proxy}", std::to_string(proxy_.port()));
        text = replaceAll(text, "{tlsproxy}", std::to_string(tlsProxy_.port()));
        text = replaceAll(text, "{ca}", testsupport::TestPki::shared().caFile().string());
        text = replaceAll(text, "{unix}", *onUnixSocket(unixFolder_).unixSocketPath);
        return replaceAll(text, "{pp}", proxyLines_.url(""));
    }

    testsupport::SocksProxy socks_;
    testsupport::ForwardProxy proxy_;
    testsupport::ForwardProxy tlsProxy_{tlsProxyOptions()};
    testsupport::TempDirectory unixFolder_{"httpc-side-by-side-unix"};
    ScriptedHttpServer unixServer_{onUnixSocket(unixFolder_), &route};
    ScriptedHttpServer proxyLines_{expectingProxyLines(), &route};
};

TEST_P(CurlSideBySideTransportTest, SameOutputFilesAndExitCode) {
    compareTools();
}

// A trace as both tools should write it: libcurl's remarks ("== Info: ...") only where httpc
// runs on curl's libcurl, and with `withTimes` each line without the time of day that
// --trace-time puts first.
std::string comparableTrace(const std::string& text, bool withTimes) {
    static const std::regex time("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ");
    const bool remarks = onCurlsLibcurl();
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (withTimes) {
            line = std::regex_replace(line, time, "");
        }
        if (remarks || line.rfind("== Info: ", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

std::string traceWithoutTimes(const std::string& text) {
    return comparableTrace(text, true);
}

std::string trace(const std::string& text) {
    return comparableTrace(text, false);
}

const std::map<std::string, std::string> headerFiles = {
    {"headers.txt", "X-Custom: from a file\r\nno colon here\n\nX-Empty;\nUser-Agent:\n"},
    {"empty.txt", ""},
    {"format.txt", "%{http_code} %{method}\\n"},
};

INSTANTIATE_TEST_SUITE_P(
    Transport, CurlSideBySideTransportTest,
    testing::Values(
        SideBySideCase{"ConnectToForAnyHost",
                       {"-s", "--connect-to", "::127.0.0.1:{port}", "http://api.example/echo"}},
        SideBySideCase{"ConnectToForAHostOnAnyPort",
                       {"-s", "--connect-to", "other.example::127.0.0.1:1", "--connect-to",
                        "api.example::127.0.0.1:{port}", "http://api.example:81/echo"}},
        SideBySideCase{"ConnectToKeepingTheHost",
                       {"-s", "--connect-to", ":81::{port}", "http://127.0.0.1:81/echo"}},
        SideBySideCase{"ConnectToAnIpv6Host",
                       {"-s", "--connect-to", "[fc00::1]:8082:127.0.0.1:{port}",
                        "http://[fc00::1]:8082/echo"}},
        SideBySideCase{"ConnectToABadPort",
                       {"-s", "-w", "%{exitcode}", "--connect-to", "::example.com:example.com",
                        "http://example.com:{port}/echo"}},
        SideBySideCase{"UnixSocket", {"-s", "--unix-socket", "{unix}", "http://daemon.local/echo"}},
        SideBySideCase{"UnixSocketMissing",
                       {"-s", "-w", "%{exitcode}", "--unix-socket", "{dir}/none.sock",
                        "http://daemon.local/echo"}},
        SideBySideCase{"InterfaceAddress", {"-s", "--interface", "127.0.0.2", "{url}/echo"}},
        SideBySideCase{"InterfaceName", {"-s", "--interface", "lo", "{url}/echo"}},
        SideBySideCase{"InterfaceThatIsNone",
                       {"-s", "-w", "%{exitcode}", "--interface", "if!nosuch0", "{url}/echo"}},
        SideBySideCase{"KeepAliveTime", {"-s", "--keepalive-time", "30", "{url}/echo"}},
        SideBySideCase{"NoKeepAlive", {"-s", "--no-keepalive", "{url}/echo"}},
        SideBySideCase{"PathAsIs", {"-s", "--path-as-is", "{url}/echo/../echo/./x"}},
        SideBySideCase{"PathResolved", {"-s", "{url}/echo/../echo/./x"}},
        SideBySideCase{"Http10", {"-s", "-0", "{url}/echo"}},
        SideBySideCase{"Http10Head", {"-s", "--http1.0", "-i", "{url}/http10"}},
        SideBySideCase{"HaproxyProtocol", {"-s", "--haproxy-protocol", "{pp}/echo"}},
        SideBySideCase{"Socks5", {"-s", "--socks5", "127.0.0.1:{socks}", "{url}/echo"}},
        SideBySideCase{"Socks4", {"-s", "--socks4", "127.0.0.1:{socks}", "{url}/echo"}},
        SideBySideCase{
            "Socks4aResolvesAtTheProxy",
            {"-s", "--socks4a", "127.0.0.1:{socks}", "http://made-up.example:{port}/echo"}},
        SideBySideCase{
            "Socks5HostnameResolvesAtTheProxy",
            {"-s", "--socks5-hostname", "127.0.0.1:{socks}", "http://made-up.example:{port}/echo"}},
        SideBySideCase{"Socks5hScheme",
                       {"-s", "--socks5-basic", "-x", "socks5h://127.0.0.1:{socks}",
                        "http://made-up.example:{port}/echo"}},
        SideBySideCase{"Socks4Scheme", {"-s", "-x", "socks4://127.0.0.1:{socks}", "{url}/echo"}},
        SideBySideCase{
            "Socks4aScheme",
            {"-s", "-x", "socks4a://127.0.0.1:{socks}", "http://made-up.example:{port}/echo"}},
        SideBySideCase{"Socks5Scheme", {"-s", "-x", "socks5://127.0.0.1:{socks}", "{url}/echo"}},
        SideBySideCase{"Socks5RefusesATargetOffTheMachine",
                       {"-s", "-w", "%{exitcode}", "--socks5", "127.0.0.1:{socks}",
                        "http://192.0.2.1:{port}/echo"}},
        SideBySideCase{"Proxy10", {"-s", "--proxy1.0", "127.0.0.1:{proxy}", "{url}/echo"}},
        SideBySideCase{
            "HttpsProxyWithItsCa",
            {"-s", "-x", "https://127.0.0.1:{tlsproxy}", "--proxy-cacert", "{ca}", "{url}/echo"}},
        SideBySideCase{
            "HttpsProxyUnverified",
            {"-s", "-x", "https://127.0.0.1:{tlsproxy}", "--proxy-insecure", "{url}/echo"}},
        SideBySideCase{
            "HttpsProxyNotTrusted",
            {"-s", "-w", "%{exitcode}", "-x", "https://127.0.0.1:{tlsproxy}", "{url}/echo"}},
        SideBySideCase{"HttpsProxyNotTrustedThroughTheServersCa",
                       {"-s", "-w", "%{exitcode}", "-x", "https://127.0.0.1:{tlsproxy}", "--cacert",
                        "{ca}", "{url}/echo"}},
        // Not s3: for it newer libcurls add and sign x-amz-content-sha256, which 7.88 does not.
        SideBySideCase{"AwsSigV4",
                       {"-s", "--aws-sigv4", "aws:amz:eu-west-1:ec2", "-u", "AKIDEXAMPLE:secret",
                        "{url}/aws/bucket/key"}},
        SideBySideCase{"AwsSigV4RegionFromTheHost",
                       {"-s", "--aws-sigv4", "aws:amz", "-u", "AKID:secret", "--connect-to",
                        "::127.0.0.1:{port}", "http://ec2.eu-central-1.example/aws"}},
        SideBySideCase{"OAuth2Bearer", {"-s", "--oauth2-bearer", "mF_9.B5f-4.1JqM", "{url}/echo"}},
        SideBySideCase{
            "OAuth2BearerYieldsToAHeader",
            {"-s", "--oauth2-bearer", "t0k", "-H", "Authorization: Basic eDp5", "{url}/echo"}},
        SideBySideCase{"OAuth2BearerBeforeTheUrlsCredentials",
                       {"-s", "--oauth2-bearer", "t0k", "-u", "a:b", "{url}/echo"}},
        SideBySideCase{
            "NoClobberWritesBesideTheFilesThere",
            {"-s", "--no-clobber", "-o", "{dir}/out", "-w", "%{filename_effective}", "{url}/hello"},
            {{"out", "old\n"}, {"out.1", "older\n"}},
            {"out", "out.1", "out.2"}},
        SideBySideCase{"ClobberReplaces",
                       {"-s", "--no-clobber", "--clobber", "-o", "{dir}/out", "{url}/hello"},
                       {{"out", "old\n"}},
                       {"out", "out.1"}},
        SideBySideCase{
            "ProtoRedirRefusesTheScheme",
            {"-s", "-L", "--proto-redir", "-http", "-w", "%{exitcode}", "{url}/redirect"}},
        SideBySideCase{"ProtoRedirAllowsTheScheme",
                       {"-s", "-L", "--proto-redir", "=http,+ftp", "{url}/redirect"}},
        SideBySideCase{"ProtoRedirWarnsOfAnUnknownName",
                       {"-L", "--proto-redir", "all,-nosuch", "{url}/redirect"}},
        SideBySideCase{"SuppressConnectHeaders",
                       {"-s", "-p", "-x", "127.0.0.1:{proxy}", "--suppress-connect-headers", "-i",
                        "-w", "%{size_header}", "{url}/hello"}},
        SideBySideCase{"ConnectHeadersShown",
                       {"-s", "-p", "-x", "127.0.0.1:{proxy}", "-i", "{url}/hello"}},
        SideBySideCase{"ProxyHeader",
                       {"-s", "-x", "127.0.0.1:{proxy}", "--proxy-header", "X-Proxy: p",
                        "--proxy-header", "Proxy-Connection:", "{url}/echo"}},
        SideBySideCase{"ProxyHeaderNotThroughATunnel",
                       {"-s", "-p", "-x", "127.0.0.1:{proxy}", "--proxy-header", "X-Proxy: p", "-H",
                        "X-Server: s", "{url}/echo"}},
        SideBySideCase{"ProxyHeaderWithoutAProxy",
                       {"-s", "--proxy-header", "X-Proxy: p", "{url}/echo"}},
        SideBySideCase{"RequestTarget",
                       {"-s", "--request-target", "/echo/../echo?q", "{url}/hello"}},
        SideBySideCase{"RequestTargetAsterisk",
                       {"-s", "--request-target", "*", "-X", "OPTIONS", "{url}/echo"}},
        SideBySideCase{"FormEscape",
                       {"-s", "--form-escape", "-F", "a\"b\\c=1", "-F",
                        "f=@{dir}/upload.bin;filename=x\\y\"z", "{url}/echo"},
                       dataFiles},
        SideBySideCase{
            "FormWithoutEscape",
            {"-s", "-F", "a\"b\\c=1", "-F", "f=@{dir}/upload.bin;filename=x\\y\"z", "{url}/echo"},
            dataFiles},
        SideBySideCase{"HeadersFromAFile",
                       {"-s", "-H", "@{dir}/headers.txt", "-H", "X-Custom: after", "{url}/echo"},
                       headerFiles},
        SideBySideCase{
            "HeadersFromAnEmptyFile", {"-s", "-H", "@{dir}/empty.txt", "{url}/echo"}, headerFiles},
        SideBySideCase{"HeadersFromAMissingFile", {"-s", "-H", "@{dir}/none.txt", "{url}/echo"}},
        SideBySideCase{
            "WriteOutFromAFile", {"-s", "-w", "@{dir}/format.txt", "{url}/hello"}, headerFiles},
        SideBySideCase{"NoBuffer", {"-s", "-N", "{url}/hello"}},
        SideBySideCase{
            "AcceptedAsTheyAre",
            {"-s", "--buffer", "--no-npn", "--no-http0.9", "--no-progress-meter", "{url}/hello"}},
        SideBySideCase{"NoInclude", {"-s", "-i", "--no-include", "{url}/hello"}},
        SideBySideCase{"NegatedSwitches",
                       {"-s", "-L", "--no-location", "-f", "--no-fail", "-w", "%{http_code}",
                        "{url}/redirect", "{url}/status/404"}},
        SideBySideCase{"NoProgressMeterKeepsErrors", {"--no-progress-meter", "{refused}/"}},
        SideBySideCase{"TraceAscii",
                       {"-s", "-A", "", "--trace-ascii", "{dir}/trace", "{url}/echo"},
                       {},
                       {"trace"},
                       std::nullopt,
                       false,
                       {},
                       &trace},
        SideBySideCase{"TraceWithHex",
                       {"-s", "-A", "", "--trace", "{dir}/trace", "{url}/hello"},
                       {},
                       {"trace"},
                       std::nullopt,
                       false,
                       {},
                       &trace},
        SideBySideCase{"TraceToStandardOutput",
                       {"-s", "-A", "", "--trace-ascii", "-", "-o", "{dir}/out", "{url}/hello"},
                       {},
                       {"out"},
                       std::nullopt,
                       false,
                       {},
                       &trace},
        SideBySideCase{
            "TraceTime",
            {"-s", "-A", "", "--trace-time", "--trace-ascii", "{dir}/trace", "{url}/hello"},
            {},
            {"trace"},
            std::nullopt,
            false,
            {},
            &traceWithoutTimes}),
    [](const testing::TestParamInfo<SideBySideCase>& test) { return test.param.name; });

// The public key of a PEM private key, as a PEM file holds it, and its pin.
std::pair<std::string, std::string> publicKeyAndPin(const std::string& privateKeyPem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(pem.get(), key.get());
    char* text = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &text);
    return {std::string(text, static_cast<std::size_t>(size)),
            std::string("sha256//") + reinterpret_cast<const char*>(encoded)};
}

// nginx over TLS and HTTP/2 without TLS: the TLS version bounds, pinning, ALPN and HTTP/2 with
// prior knowledge.
TEST(CurlSideBySideNginxTest, TlsAndHttp2Options) {
    const std::string curl = systemCurl();
    if (curl.empty() || !testsupport::NginxFixture::available()) {
        GTEST_SKIP() << "curl or nginx is not installed";
    }
    testsupport::NginxFixture::Options options;
    options.extraPorts = 1;
    options.extraHttpConfig =
        "server { listen 127.0.0.1:@EXTRA_PORT_0@ http2; "
        "location / { return 200 \"$server_protocol $scheme\\n\"; } }";
    testsupport::NginxFixture nginx(options);
    testsupport::TempDirectory directory("httpc-side-by-side-tls");
    const auto& pki = testsupport::TestPki::shared();
    const auto [rightKey, rightPin] =
        publicKeyAndPin(pki.identity(testsupport::ServerCertificate::Valid).privateKeyPem);
    const auto [wrongKey, wrongPin] =
        publicKeyAndPin(pki.identity(testsupport::ServerCertificate::Expired).privateKeyPem);
    const std::string rightFile = directory.write("right.pem", rightKey).string();
    const std::string wrongFile = directory.write("wrong.pem", wrongKey).string();
    const std::string ca = pki.caFile().string();
    const std::string file = nginx.httpsUrl("/files/100b.bin");
    const std::string h2c = "http://127.0.0.1:" + std::to_string(nginx.extraPort(0)) + "/";
    const std::string written = "%{http_version} %{http_code} %{exitcode}";
    const std::string body = (directory.path() / "body").string();
    const std::vector<std::vector<std::string>> commandLines = {
        {"--cacert", ca, "--tlsv1.2", "-o", body, "-w", written, file},
        {"--cacert", ca, "--tlsv1.3", "-o", body, "-w", written, file},
        {"--cacert", ca, "-1", "--tlsv1.0", "--tlsv1.1", "-o", body, "-w", written, file},
        {"--cacert", ca, "--tls-max", "1.2", "-o", body, "-w", written, file},
        {"--cacert", ca, "--tlsv1.2", "--tls-max", "default", "-o", body, "-w", written, file},
        {"--cacert", ca, "--pinnedpubkey", rightPin, "-o", body, "-w", written, file},
        {"--cacert", ca, "--pinnedpubkey", wrongPin + ";" + rightPin, "-w", written, file},
        {"--cacert", ca, "--pinnedpubkey", wrongPin, "-w", written, file},
        {"--cacert", ca, "--pinnedpubkey", rightFile, "-o", body, "-w", written, file},
        {"--cacert", ca, "--pinnedpubkey", wrongFile, "-w", written, file},
        {"-k", "--pinnedpubkey", wrongPin, "-w", written, file},
        {"--cacert", ca, "--pinnedpubkey", "sha256//not-a-digest", "-w", written, file},
        {"--cacert", ca, "--no-alpn", "-o", body, "-w", written, file},
        {"--http2-prior-knowledge", "-i", h2c},
        {"--http2-prior-knowledge", "-w", written, "-o", body, h2c + "files/100b.bin"},
    };
    // HTTP/2 at once to a server that speaks only HTTP/1.1: libcurl's code for it has changed
    // (52 on 7.88, 16 on 8.x), so it is compared only where httpc runs on curl's libcurl.
    const std::vector<std::vector<std::string>> failuresOfLibcurl = {
        {"--http2-prior-knowledge", "-w", written, "-o", body, nginx.httpUrl("/files/100b.bin")},
    };
    std::vector<std::vector<std::string>> compared = commandLines;
    if (onCurlsLibcurl()) {
        compared.insert(compared.end(), failuresOfLibcurl.begin(), failuresOfLibcurl.end());
    }
    for (const auto& arguments : compared) {
        std::vector<std::string> withSilence{"-s"};
        withSilence.insert(withSilence.end(), arguments.begin(), arguments.end());
        const ProcessResult fromCurl =
            httpctest::runProcess(curl, withSilence, {{"HOME", directory.path().string()}});
        const ProcessResult fromHttpc = httpctest::runProcess(
            HTTPC_PATH, withSilence, {{"ZQ_VERBOSE_HTTPCLIENT_CORE", std::nullopt}});
        const std::string shown = testing::PrintToString(arguments);
        EXPECT_EQ(fromHttpc.exitCode, fromCurl.exitCode) << shown << "\n" << fromHttpc.err;
        EXPECT_EQ(withoutDates(fromHttpc.out), withoutDates(fromCurl.out)) << shown;
    }
}

}  // namespace
