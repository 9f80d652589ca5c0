#include "httpc/cli/ArgumentParser.hpp"
#include "httpc/run/ClientFactory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <testsupport/TempDirectory.hpp>

#include <functional>

namespace {

using foundation::httpclient_core::HttpMethod;
using httpc::DataPart;
using httpc::Options;
using httpc::OutputSpec;
using httpc::parseArguments;
using httpc::ProgressMode;
using httpc::UsageError;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

// One accepted command line. The name must be unique in its table and made of letters, digits or
// underscores, since googletest builds the test name from it.
struct ParseCase {
    std::string name;
    std::vector<std::string> arguments;
    // A function rather than an expected Options value, so a row checks just the fields it is
    // about. An ASSERT inside it leaves only this function.
    std::function<void(const Options&)> check;
};

class ParsesTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsesTest, Options) {
    // The arguments come without a program name. Nothing is caught here, so a UsageError fails the
    // row.
    GetParam().check(parseArguments(GetParam().arguments));
}

const std::string url = "http://127.0.0.1:8080/a";

INSTANTIATE_TEST_SUITE_P(
    ArgumentParser, ParsesTest,
    testing::Values(
        ParseCase{"Defaults",
                  {url},
                  [](const Options& o) {
                      ASSERT_EQ(o.transfers.size(), 1u);
                      EXPECT_EQ(o.transfers[0].url, url);
                      EXPECT_EQ(o.transfers[0].output.kind, OutputSpec::Kind::Stdout);
                      EXPECT_FALSE(o.method);
                      EXPECT_FALSE(o.followRedirects);
                      EXPECT_EQ(o.maxRedirects, 50);
                      EXPECT_EQ(o.progress, ProgressMode::Auto);
                      EXPECT_FALSE(o.parallel);
                      EXPECT_EQ(o.parallelMax, 50u);
                  }},
        ParseCase{"MethodAttachedAndSeparate",
                  {"-XPUT", url, "--request", "DELETE"},
                  [](const Options& o) { EXPECT_EQ(o.method, HttpMethod::DELETE); }},
        ParseCase{"GroupedSwitchesThenValue",
                  {"-sSfLiw", "%{http_code}", url},
                  [](const Options& o) {
                      EXPECT_TRUE(o.silent && o.showError && o.failOnError && o.followRedirects &&
                                  o.includeHead);
                      EXPECT_EQ(o.writeOut, "%{http_code}");
                      EXPECT_EQ(o.progress, ProgressMode::Hidden);
                  }},
        ParseCase{"HeadersInOrderTrimmedAndEmpty",
                  {"-H", "X-One:  1 ", "-H", "X-Empty;", "-A", "agent/1", "-H", "Accept:", url},
                  [](const Options& o) {
                      EXPECT_THAT(o.headers, ElementsAre(Pair("X-One", "1"), Pair("X-Empty", ""),
                                                         Pair("User-Agent", "agent/1"),
                                                         Pair("Accept", std::nullopt)));
                  }},
        ParseCase{"DataKinds",
                  {"-d", "a=1", "--data-binary", "@body.bin", "--data-ascii", "@form.txt", url},
                  [](const Options& o) {
                      EXPECT_THAT(o.data,
                                  ElementsAre(DataPart{DataPart::Kind::Ascii, "a=1"},
                                              DataPart{DataPart::Kind::Binary, "@body.bin"},
                                              DataPart{DataPart::Kind::Ascii, "@form.txt"}));
                      EXPECT_TRUE(o.data[1].isFile());
                      EXPECT_EQ(o.data[1].fileName(), "body.bin");
                  }},
        ParseCase{
            "OutputsPairWithUrlsInOrder",
            {"-o", "first", "http://h/1", "http://h/2", "-O", "http://h/3/x", "-o", "-",
             "http://h/4"},
            [](const Options& o) {
                ASSERT_EQ(o.transfers.size(), 4u);
                EXPECT_EQ(o.transfers[0].output, (OutputSpec{OutputSpec::Kind::File, "first"}));
                EXPECT_EQ(o.transfers[1].output.kind, OutputSpec::Kind::RemoteName);
                EXPECT_EQ(o.transfers[2].output.kind, OutputSpec::Kind::Stdout);
                EXPECT_EQ(o.transfers[3].output.kind, OutputSpec::Kind::Stdout);
                EXPECT_TRUE(o.warnings.empty());
            }},
        ParseCase{"SurplusOutputWarns",
                  {"-o", "a", "-o", "b", url},
                  [](const Options& o) { EXPECT_EQ(o.warnings.size(), 1u); }},
        ParseCase{"Limits",
                  {"--connect-timeout", "1.5", "-m", "2", "-Y", "1000", "-y", "7", "--max-redirs",
                   "-1", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.connectTimeout, std::chrono::milliseconds(1500));
                      EXPECT_EQ(o.maxTime, std::chrono::milliseconds(2000));
                      EXPECT_EQ(o.speedLimit, 1000);
                      EXPECT_EQ(o.speedTime, std::chrono::seconds(7));
                      EXPECT_EQ(o.maxRedirects, -1);
                  }},
        ParseCase{"ProxyAndTrust",
                  {"-x", "http://127.0.0.1:3128", "-U", "user:pa:ss", "--cacert", "ca.pem", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.proxy, "http://127.0.0.1:3128");
                      EXPECT_EQ(o.proxyUser, "user:pa:ss");
                      EXPECT_EQ(o.caCertFile, "ca.pem");
                  }},
        ParseCase{"ResumeFromTheFileOrAnOffsetWhicheverComesLast",
                  {"-C", "100", "--continue-at", "-", "--noproxy", "a.example,10.0.0.0/8", url},
                  [](const Options& o) {
                      EXPECT_TRUE(o.resumeFromFileSize);
                      EXPECT_FALSE(o.resumeFrom);
                      EXPECT_EQ(o.noProxy, "a.example,10.0.0.0/8");
                  }},
        ParseCase{"ResumeFromAnOffset",
                  {"-C", "-", "-C", "100", url},
                  [](const Options& o) {
                      EXPECT_FALSE(o.resumeFromFileSize);
                      EXPECT_EQ(o.resumeFrom, 100);
                  }},
        ParseCase{"ConnectionSettings",
                  {"-X", "PROPFIND", "--cert", "c\\:1.pem:secret", "--key", "k.pem", "--capath",
                   "ca.d", "-k", "--compressed", "--http2", "-6", "--resolve",
                   "+h.test:8443:[::1],::2", "--limit-rate", "2k", "-b", "a=1", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.method, HttpMethod::OTHER);
                      EXPECT_EQ(o.customMethod, "PROPFIND");
                      EXPECT_EQ(o.clientCertificate, "c:1.pem");
                      EXPECT_EQ(o.keyPassphrase, "secret");
                      EXPECT_EQ(o.clientKey, "k.pem");
                      EXPECT_EQ(o.caPath, "ca.d");
                      EXPECT_TRUE(o.insecure);
                      EXPECT_TRUE(o.compressed);
                      EXPECT_EQ(o.httpVersion, Options::HttpVersion::Http2);
                      EXPECT_EQ(o.ipVersion, 6);
                      ASSERT_EQ(o.resolves.size(), 1u);
                      EXPECT_EQ(o.resolves[0].host, "h.test");
                      EXPECT_EQ(o.resolves[0].port, 8443);
                      EXPECT_EQ(o.resolves[0].address, "::1");
                      EXPECT_EQ(o.rateLimit, 2048);
                      EXPECT_EQ(o.cookie, "a=1");
                  }},
        // As curl: '=' makes a cookie string (several joined with ';'), else a file name.
        ParseCase{
            "CookieFilesStringsAndJar",
            {"-b", "jar.txt", "-b", "a=1", "--cookie", "", "-b", "b=2; c=3", "-c", "-", "-j", url},
            [](const Options& o) {
                EXPECT_EQ(o.cookieFiles, (std::vector<std::string>{"jar.txt", ""}));
                EXPECT_EQ(o.cookie, "a=1;b=2; c=3");
                EXPECT_EQ(o.cookieJar, "-");
                EXPECT_TRUE(o.junkSessionCookies);
                EXPECT_TRUE(o.keepsCookies());
            }},
        ParseCase{"UrlQueriesFormStringsAndUserNames",
                  {"--url-query", "a=1", "--url-query", "+b", "--form-string", "n=@v;type=x",
                   "--disallow-username-in-url", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.urlQueries, (std::vector<std::string>{"a=1", "+b"}));
                      ASSERT_EQ(o.form.size(), 1u);
                      EXPECT_EQ(o.form[0].name, "n");
                      EXPECT_EQ(o.form[0].value, "@v;type=x");
                      EXPECT_EQ(o.form[0].kind, httpc::FormPart::Kind::Value);
                      EXPECT_TRUE(o.disallowUsernameInUrl);
                  }},
        // As curl: the file named, or none for "".
        ParseCase{"HstsFile",
                  {"--hsts", "cache.txt", "-Z", url, url},
                  [](const Options& o) {
                      EXPECT_EQ(o.hsts, "cache.txt");
                      EXPECT_EQ(httpc::clientsNeeded(o), 1u);  // one cache for the run
                      const auto configuration = httpc::makeConfiguration(o);
                      EXPECT_TRUE(configuration.keepsHsts());
                      EXPECT_EQ(configuration.hstsFile(), u"cache.txt");
                  }},
        ParseCase{"HstsWithoutAFile",
                  {"--hsts", "", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.hsts, "");
                      const auto configuration = httpc::makeConfiguration(o);
                      EXPECT_TRUE(configuration.keepsHsts());
                      EXPECT_TRUE(configuration.hstsFile().empty());
                  }},
        ParseCase{"CookieStringKeepsNoCookies",
                  {"-b", "a=1", "-j", url},
                  [](const Options& o) { EXPECT_FALSE(o.keepsCookies()); }},
        ParseCase{"KnownMethodByName",
                  {"-X", "DELETE", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.method, HttpMethod::DELETE);
                      EXPECT_EQ(o.customMethod, "");
                  }},
        ParseCase{"EmptyProxyMeansNone",
                  {"-x", "", url},
                  [](const Options& o) { EXPECT_EQ(o.proxy, ""); }},
        ParseCase{"ParallelMaxClampedToCurlsCeiling",
                  {"-Z", "--parallel-max", "1000", url},
                  [](const Options& o) {
                      EXPECT_TRUE(o.parallel);
                      EXPECT_EQ(o.parallelMax, 300u);
                  }},
        ParseCase{"ProgressBarForcedUnlessSilent",
                  {"-#", url},
                  [](const Options& o) { EXPECT_EQ(o.progress, ProgressMode::Forced); }},
        ParseCase{"SilentWinsOverProgressBar",
                  {"-#", "-s", url},
                  [](const Options& o) { EXPECT_EQ(o.progress, ProgressMode::Hidden); }},
        ParseCase{"UploadHeadVerbose",
                  {"-T", "file.bin", "-I", "-v", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.uploadFile, "file.bin");
                      EXPECT_TRUE(o.headOnly && o.verbose);
                  }},
        ParseCase{"DashDashEndsOptions",
                  {"--", "-not-an-option"},
                  [](const Options& o) {
                      ASSERT_EQ(o.transfers.size(), 1u);
                      EXPECT_EQ(o.transfers[0].url, "-not-an-option");
                  }},
        ParseCase{"UrlOption",
                  {"--url", url},
                  [](const Options& o) { EXPECT_EQ(o.transfers.at(0).url, url); }},
        ParseCase{"CurlsEverydayOptions",
                  {"-u",
                   "alice:pw",
                   "--anyauth",
                   "-e",
                   "http://r/;auto",
                   "-r",
                   "7",
                   "-D",
                   "-",
                   "--fail-with-body",
                   "-G",
                   "--data-raw",
                   "@x",
                   "--data-urlencode",
                   "a=b c",
                   "--json",
                   "{}",
                   "--output-dir",
                   "out",
                   "--create-dirs",
                   "--remove-on-error",
                   "-q",
                   url},
                  [](const Options& o) {
                      EXPECT_EQ(o.user, "alice:pw");
                      EXPECT_EQ(o.authMethods, foundation::httpclient_core::AuthMethods::Any);
                      EXPECT_THAT(o.headers, ElementsAre(Pair("Referer", "http://r/")));
                      EXPECT_EQ(o.range, "7-");
                      EXPECT_THAT(o.warnings, ElementsAre(HasSubstr("at least one dash")));
                      EXPECT_EQ(o.dumpHeader, "-");
                      EXPECT_TRUE(o.failWithBody && !o.failOnError);
                      EXPECT_TRUE(o.dataInQuery && o.createDirs && o.removeOnError);
                      EXPECT_THAT(o.data, ElementsAre(DataPart{DataPart::Kind::Raw, "@x"},
                                                      DataPart{DataPart::Kind::UrlEncoded, "a=b c"},
                                                      DataPart{DataPart::Kind::Json, "{}"}));
                      EXPECT_FALSE(o.data[0].isFile());
                      EXPECT_EQ(o.outputDir, "out");
                  }},
        ParseCase{
            "RemoteNameAllForUrlsWithoutOutput",
            {"--remote-name-all", "-o", "first", "http://h/1", "http://h/2"},
            [](const Options& o) {
                ASSERT_EQ(o.transfers.size(), 2u);
                EXPECT_EQ(o.transfers[0].output, (OutputSpec{OutputSpec::Kind::File, "first"}));
                EXPECT_EQ(o.transfers[1].output.kind, OutputSpec::Kind::RemoteName);
            }},
        ParseCase{"MalformedResolveFailsTheTransfersNotTheCommandLine",
                  {"--resolve", "h:80", "--resolve", "a:1:127.0.0.1", "--resolve", "b:2:::1",
                   "--resolve", "-a:1", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.malformedResolve, "h:80");
                      ASSERT_EQ(o.resolves.size(), 1U) << "-a:1 takes a:1 back";
                      EXPECT_EQ(o.resolves[0].host, "b");
                  }},
        ParseCase{"HelpNeedsNoUrl", {"--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
        ParseCase{"VersionNeedsNoUrl", {"-V"}, [](const Options& o) { EXPECT_TRUE(o.version); }}),
    [](const testing::TestParamInfo<ParseCase>& test) { return test.param.name; });

// One rejected command line. The message is only a fragment, so the wording around it can change
// without touching the table.
struct RejectCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string message;
};

class RejectsTest : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectsTest, WithMessage) {
    try {
        parseArguments(GetParam().arguments);
        // Reached only when the parser accepts the arguments. An exception of another type is not
        // caught here and fails the test too.
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentParser, RejectsTest,
    testing::Values(
        RejectCase{"NoUrl", {"-s"}, "no URL specified"},
        RejectCase{"ConfigFileMissing", {"-K", "/nonexistent/config", url}, "cannot read config"},
        RejectCase{"BothFails", {"-f", "--fail-with-body", url}, "cannot be used together"},
        RejectCase{"UnknownLong", {"--bogus", url}, "option --bogus: is unknown"},
        RejectCase{"UnknownShort", {"-sl", url}, "option -l: is unknown"},
        RejectCase{"MissingValue", {url, "-H"}, "option -H: requires parameter"},
        RejectCase{"MissingLongValue", {url, "--max-time"}, "option --max-time: requires"},
        RejectCase{"NotANumber", {"-m", "soon", url}, "option -m: expected a proper numerical"},
        RejectCase{"NegativeTime", {"--connect-timeout", "-1", url}, "numerical"},
        RejectCase{"TrailingGarbage", {"--max-redirs", "5x", url}, "numerical"},
        RejectCase{"RedirectsBelowMinusOne", {"--max-redirs", "-2", url}, "too small"},
        RejectCase{"ParallelMaxZero", {"--parallel-max", "0", url}, "too small"},
        RejectCase{"ResumeBeforeTheStart", {"-C", "-5", url}, "too small"},
        RejectCase{"NotAMethodToken", {"-X", "GET /x", url}, "'GET /x' is not a method name"},
        RejectCase{"FormStringWithoutName",
                   {"--form-string", "novalue", url},
                   "option --form-string: is badly used here"},
        RejectCase{"RateLimitNotANumber", {"--limit-rate", "fast", url}, "numerical"},
        RejectCase{"HeaderWithoutColon", {"-H", "NoColon", url}, "expected 'Name: value'"},
        RejectCase{"HeaderNameNotToken", {"-H", "Bad Name: x", url}, "invalid header"},
        RejectCase{"ProxyUserWithoutPassword", {"-U", "user", url}, "expected 'user:password'"},
        RejectCase{"UploadAndData", {"-T", "f", "-d", "x", url}, "-T and -d conflict"},
        RejectCase{"MissingWriteOutFile",
                   {"-w", "@/nonexistent/format", url},
                   "cannot read the format file"}),
    [](const testing::TestParamInfo<RejectCase>& test) { return test.param.name; });

// Transport, TLS, proxies and traces.
INSTANTIATE_TEST_SUITE_P(
    Transport, ParsesTest,
    testing::Values(
        ParseCase{"TransportDefaults",
                  {url},
                  [](const Options& o) {
                      // curl's: TCP keep-alive after 60 s, no bounds of its own on TLS.
                      EXPECT_EQ(o.keepAliveSeconds, 60);
                      EXPECT_EQ(o.tlsMin, 0);
                      EXPECT_EQ(o.tlsMax, 0);
                      EXPECT_FALSE(o.trace);
                      EXPECT_FALSE(o.pathAsIs || o.noAlpn || o.proxyHttp10 || o.formEscape);
                  }},
        ParseCase{
            "ConnectionOptions",
            {"--connect-to", "::h:1", "--connect-to", "a:2::", "--unix-socket", "/s", "--interface",
             "if!lo", "--keepalive-time", "9", "--path-as-is", "-0", "--haproxy-protocol", url},
            [](const Options& o) {
                EXPECT_THAT(o.connectTo, ElementsAre("::h:1", "a:2::"));
                EXPECT_EQ(o.unixSocket, "/s");
                EXPECT_EQ(o.networkInterface, "if!lo");
                EXPECT_EQ(o.keepAliveSeconds, 9);
                EXPECT_TRUE(o.pathAsIs && o.haproxyProtocol);
                EXPECT_EQ(o.httpVersion, Options::HttpVersion::Http1_0);
            }},
        ParseCase{"NoKeepAliveAndPriorKnowledge",
                  {"--no-keepalive", "--http2-prior-knowledge", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.keepAliveSeconds, 0);
                      EXPECT_EQ(o.httpVersion, Options::HttpVersion::Http2PriorKnowledge);
                  }},
        // httpc never offers less than TLS 1.1: curl's lower floors mean that.
        ParseCase{"TlsFloors", {"-1", url}, [](const Options& o) { EXPECT_EQ(o.tlsMin, 11); }},
        ParseCase{"TlsFloorAndCeiling",
                  {"--tlsv1.0", "--tlsv1.2", "--tls-max", "1.3", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.tlsMin, 12);
                      EXPECT_EQ(o.tlsMax, 13);
                  }},
        ParseCase{"TlsCeilingDefault",
                  {"--tls-max", "1.2", "--tls-max", "default", url},
                  [](const Options& o) { EXPECT_EQ(o.tlsMax, 0); }},
        ParseCase{"SocksOptionsAreProxies",
                  {"--socks5-hostname", "p:1080", url},
                  [](const Options& o) { EXPECT_EQ(o.proxy, "socks5h://p:1080"); }},
        ParseCase{"LastProxyOptionWins",
                  {"--socks4", "p", "--socks4a", "q", "--socks5", "r", url},
                  [](const Options& o) { EXPECT_EQ(o.proxy, "socks5://r"); }},
        ParseCase{"Proxy10",
                  {"--proxy1.0", "p:3128", "--proxy-insecure", "--proxy-cacert", "ca.pem", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.proxy, "p:3128");
                      EXPECT_TRUE(o.proxyHttp10 && o.proxyInsecure);
                      EXPECT_EQ(o.proxyCaCertFile, "ca.pem");
                  }},
        ParseCase{"TraceTheLastOneWins",
                  {"--trace", "a", "--trace-ascii", "-", "--trace-time", url},
                  [](const Options& o) {
                      ASSERT_TRUE(o.trace);
                      EXPECT_EQ(o.trace->kind, Options::Trace::Kind::Ascii);
                      EXPECT_EQ(o.trace->path, "-");
                      EXPECT_TRUE(o.traceTime);
                  }},
        ParseCase{"AcceptedAsTheyAre",
                  {"-N", "--buffer", "--no-npn", "--no-http0.9", "--socks5-basic", url},
                  [](const Options& o) { EXPECT_EQ(o.transfers.size(), 1u); }},
        ParseCase{"NoProgressMeterHidesOnlyTheMeter",
                  {"--no-progress-meter", url},
                  [](const Options& o) {
                      EXPECT_EQ(o.progress, ProgressMode::Hidden);
                      EXPECT_FALSE(o.silent);
                  }},
        ParseCase{"NegatedSwitches",
                  {"-iLfk", "--path-as-is", "--no-include", "--no-location", "--no-fail",
                   "--no-insecure", "--no-path-as-is", url},
                  [](const Options& o) {
                      EXPECT_FALSE(o.includeHead || o.followRedirects || o.failOnError ||
                                   o.insecure || o.pathAsIs);
                  }}),
    [](const testing::TestParamInfo<ParseCase>& test) { return test.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Transport, RejectsTest,
    testing::Values(
        RejectCase{
            "KeptOutWithItsReason", {"--http0.9", url}, "option --http0.9: is not supported"},
        RejectCase{"KeptOutLibcurl", {"--libcurl", "x.c", url}, "C code for libcurl's API"},
        RejectCase{
            "NoSuchNegation", {"--no-such-switch", url}, "option --no-such-switch: is unknown"},
        RejectCase{"NoNegationOfAValue", {"--no-header", url}, "is unknown"},
        RejectCase{"TlsMaxBelowTheFloor", {"--tls-max", "1.0", url}, "below TLS 1.1"},
        RejectCase{"TlsMaxNoVersion", {"--tls-max", "2", url}, "is not a TLS version"},
        RejectCase{"TlsMaxBelowTheMin", {"--tlsv1.3", "--tls-max", "1.2", url}, "--tls-max"},
        RejectCase{"KeepAliveZero", {"--keepalive-time", "0", url}, "too small"},
        RejectCase{"KeepAliveTooLong", {"--keepalive-time", "40000", url}, "32767"}),
    [](const testing::TestParamInfo<RejectCase>& test) { return test.param.name; });

TEST(ArgumentParser, ReadsHeadersFromAFile) {
    testsupport::TempDirectory directory("httpc-args");
    const auto file = directory.write("headers.txt",
                                      "X-One: 1\r\nno colon\n\n  \nX-Empty;\nAccept:\nX-Last: end");
    const auto options = parseArguments({"-H", "X-Before: 0", "-H", "@" + file.string(), url});
    EXPECT_THAT(options.headers,
                ElementsAre(Pair("X-Before", "0"), Pair("X-One", "1"), Pair("X-Empty", ""),
                            Pair("Accept", std::nullopt), Pair("X-Last", "end")));
    // As curl: a file that cannot be read warns, and the run goes on.
    const auto missing = parseArguments({"-H", "@" + (directory.path() / "none").string(), url});
    EXPECT_TRUE(missing.headers.empty());
    EXPECT_THAT(missing.warnings, ElementsAre(HasSubstr("Failed to open")));
    // A line that looks like a header must be one, as on the command line.
    const auto bad = directory.write("bad.txt", "X-One: 1\n And A Funny One : x\n");
    EXPECT_THROW(parseArguments({"-H", "@" + bad.string(), url}), UsageError);
}

TEST(ArgumentParser, AConfigFileWarnsOfAKeptOutOptionWithItsReason) {
    testsupport::TempDirectory directory("httpc-args");
    const auto file = directory.write("config", "raw\nno-include\ninclude\n");
    const auto options = parseArguments({"-K", file.string(), url});
    EXPECT_THAT(options.warnings,
                ElementsAre(HasSubstr("'raw' is not supported by httpc: transfer codings")));
    EXPECT_TRUE(options.includeHead);
}

TEST(ArgumentParser, ReadsWriteOutFormatFromFile) {
    testsupport::TempDirectory directory("httpc-args");
    // The doubled backslash puts a backslash and an n into the file, not a line break.
    const auto file = directory.write("format.txt", "%{http_code}\\n");
    const auto options = parseArguments({"-w", "@" + file.string(), url});
    // The text comes back unchanged: parsing leaves both the variable and the escape as they are.
    EXPECT_EQ(options.writeOut, "%{http_code}\\n");
}

TEST(ArgumentParser, HelpListsEveryOption) {
    const std::string help = httpc::helpText();
    for (const char* option :
         {"--request",  "--header",      "--data",       "--data-binary",  "--upload-file",
          "--head",     "--include",     "--output",     "--silent",       "--show-error",
          "--fail",     "--write-out",   "--location",   "--max-redirs",   "--connect-timeout",
          "--max-time", "--speed-limit", "--speed-time", "--proxy",        "--proxy-user",
          "--cacert",   "--verbose",     "--parallel",   "--parallel-max", "--progress-bar",
          "--hsts",     "--help"}) {
        EXPECT_THAT(help, HasSubstr(std::string(option) + " ")) << option;
    }
    EXPECT_THAT(help, testing::StartsWith(httpc::usageLine()));
}

}  // namespace
