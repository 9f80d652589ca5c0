#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/TimeCondition.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httpc {

/// One -d / --data-binary / --data-raw / --data-urlencode / --json argument.
struct DataPart {
    enum class Kind {
        /// -d: "@file" is read with its CR and LF bytes removed, as curl does.
        Ascii,
        /// --data-binary: "@file" is sent byte for byte, streamed from the file.
        Binary,
        /// --data-raw: sent as given, a leading "@" included.
        Raw,
        /// --data-urlencode: "content", "=content", "name=content", "@file" or "name@file",
        /// the content percent-encoded (a space as "+"), the name as given.
        UrlEncoded,
        /// --json: as --data-binary, joined to the data before it without "&".
        Json,
    };
    Kind kind = Kind::Ascii;
    /// The literal data, or "@path" ("@-" is standard input).
    std::string value;

    bool isFile() const noexcept {
        return kind != Kind::Raw && kind != Kind::UrlEncoded && !value.empty() &&
               value.front() == '@';
    }
    std::string fileName() const { return value.substr(1); }

    friend bool operator==(const DataPart& a, const DataPart& b) {
        return a.kind == b.kind && a.value == b.value;
    }
};

/// One -F argument: "name=value", "name=@file" (a file upload) or "name=<file" (a value read
/// from a file), each optionally followed by ";type=...", ";filename=..." and ";headers=...".
struct FormPart {
    /// Empty: the part has no name.
    std::string name;
    /// The value, or the path for an upload or a value from a file ("-" standard input).
    std::string value;
    enum class Kind { Value, Upload, ValueFromFile };
    Kind kind = Kind::Value;
    /// Empty: guessed from the file name, as libcurl does.
    std::string type;
    /// None: for an upload the last segment of the path, for anything else no file name.
    std::optional<std::string> fileName;
    /// headers=: lines added to the part's head.
    std::vector<std::string> headers;
    /// "@a,b": the files of the list, sent as one multipart/mixed part named as this one.
    std::vector<FormPart> files;
};

/// Where one URL's response body goes.
struct OutputSpec {
    enum class Kind {
        Stdout,
        /// -o FILE ("-" is standard output).
        File,
        /// -O (or --remote-name-all): the last segment of the URL's path, in the current
        /// directory.
        RemoteName,
    };
    Kind kind = Kind::Stdout;
    std::string path;

    friend bool operator==(const OutputSpec& a, const OutputSpec& b) {
        return a.kind == b.kind && a.path == b.path;
    }
};

/// One URL with its output.
struct TransferSpec {
    std::string url;
    OutputSpec output;
    /// Which of the command line's URLs this came from (a glob's URLs share it).
    std::size_t urlIndex = 0;
    /// -T's file for this URL ("-" is standard input): the Nth -T goes with the Nth URL, as
    /// curl pairs them; none for a URL without one.
    std::optional<std::string> upload;
};

/// How progress is shown.
enum class ProgressMode {
    /// curl's statistics meter, on a terminal.
    Auto,
    /// The bar, always (-#).
    Forced,
    /// Never (-s).
    Hidden,
};

/// Everything the command line asks for. Plain data, filled by parseArguments().
struct Options {
    std::vector<TransferSpec> transfers;

    /// -X; otherwise the method follows from -I, -T and -d. OTHER for a token outside the six,
    /// which customMethod then holds.
    std::optional<foundation::httpclient_core::HttpMethod> method;
    std::string customMethod;
    /// -e's URL (its Referer header is among the headers).
    std::optional<std::string> referer;
    /// -H, -A and -e, in order, as (name, value). No value for curl's "Name:", which sends no
    /// header of that name, not even the one libcurl writes itself; "Name;" is an empty value.
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;
    std::vector<DataPart> data;
    /// -F, in order.
    std::vector<FormPart> form;
    /// --url-query, in order: "+text" as it is, anything else in --data-urlencode's forms.
    std::vector<std::string> urlQueries;
    /// --disallow-username-in-url: a URL with user information fails (exit 67).
    bool disallowUsernameInUrl = false;
    /// -T FILE ("-" is standard input): the first given (each URL's own is its
    /// TransferSpec::upload).
    std::optional<std::string> uploadFile;
    /// -r: the byte range to ask for (or, for a request with a body, the one it carries).
    std::optional<std::string> range;
    /// -C OFFSET: ask for the body from this byte on and add it to the output file.
    std::optional<std::int64_t> resumeFrom;
    /// -C -: from the size of the existing output file.
    bool resumeFromFileSize = false;
    /// -G: the data goes into the URL's query of a GET (or, with -I, HEAD) request.
    bool dataInQuery = false;
    /// -I
    bool headOnly = false;
    /// -i
    bool includeHead = false;
    /// --remove-on-error: a failed transfer removes the file it wrote.
    bool removeOnError = false;
    /// --clobber (the default), --no-clobber: an existing output file is kept, the body goes
    /// to name.1 ... name.99 instead.
    bool clobber = true;
    /// --suppress-connect-headers
    bool suppressConnectHeaders = false;
    /// -D FILE: the response head goes there ("-" is standard output).
    std::optional<std::string> dumpHeader;
    /// --max-filesize: a larger body (as announced) fails the transfer (exit 63); 0: none.
    std::int64_t maxFilesize = 0;
    /// --fail-early: the first transfer that fails ends the run.
    bool failEarly = false;
    /// --stderr: where standard error goes ("-": standard output).
    std::optional<std::string> stderrFile;
    /// -J: with -O, the file is named by the response's Content-Disposition filename, reduced
    /// to its last path segment, in the current folder or --output-dir; never one that exists.
    bool remoteHeaderName = false;
    /// --output-dir: put before every -o and -O file name.
    std::optional<std::string> outputDir;
    /// --create-dirs: make the missing folders of an output path (mode 0750 less the umask).
    bool createDirs = false;

    /// -u "user[:password]": sent as the URL's credentials.
    std::optional<std::string> user;
    /// --basic, --digest, --ntlm, --negotiate (each adds its method), --anyauth (all): the
    /// methods for -u's and the URL's credentials; none given: Basic at once, as curl.
    std::optional<foundation::httpclient_core::AuthMethods> authMethods;
    /// --proxy-basic, --proxy-digest, --proxy-ntlm, --proxy-negotiate, --proxy-anyauth: the
    /// ones given, as bits; curl uses the first of anyauth, negotiate, ntlm, digest, basic
    /// that was given, and Basic without any.
    enum ProxyAuth : unsigned {
        ProxyBasic = 1U << 0,
        ProxyDigest = 1U << 1,
        ProxyNtlm = 1U << 2,
        ProxyNegotiate = 1U << 3,
        ProxyAnyAuth = 1U << 4,
    };
    unsigned proxyAuthGiven = 0;
    /// --location-trusted: -L sends the credentials to the hosts the redirects name too.
    bool locationTrusted = false;
    /// --post301, --post302, --post303: a POST stays a POST after those redirects.
    foundation::httpclient_core::PostRedirects postRedirects =
        foundation::httpclient_core::PostRedirects::None;
    /// -z: the time condition and its time (a date, or a file's modification time).
    foundation::httpclient_core::TimeCondition timeCondition =
        foundation::httpclient_core::TimeCondition::None;
    std::chrono::system_clock::time_point conditionTime;
    /// -n, --netrc-optional; --netrc-file alone is as -n, as with curl.
    enum class Netrc { Unused, Optional, Required };
    Netrc netrc = Netrc::Unused;
    std::optional<std::string> netrcFile;
    /// --etag-save: the ETag of each response goes there, one a line ("-": standard output).
    std::optional<std::string> etagSave;
    /// --etag-compare: the file's ETag is sent as If-None-Match ("" when it is empty).
    std::optional<std::string> etagCompare;
    /// -p: through the proxy in a CONNECT tunnel, also for http:// URLs.
    bool proxyTunnel = false;
    /// --expect100-timeout; none: libcurl's 1 s.
    std::optional<std::chrono::milliseconds> expectContinueTimeout;

    bool silent = false;
    bool showError = false;
    bool failOnError = false;
    /// --fail-with-body: as --fail, but the body is written.
    bool failWithBody = false;
    bool verbose = false;
    ProgressMode progress = ProgressMode::Auto;
    /// -w, with @file already read.
    std::optional<std::string> writeOut;

    bool followRedirects = false;
    /// --max-redirs; -1 = no limit. curl's default.
    long maxRedirects = 50;
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> maxTime;
    std::optional<long> speedLimit;
    std::optional<std::chrono::seconds> speedTime;

    /// --retry: how often a transient failure is tried again (curl's: a time-out, a name that
    /// did not resolve, HTTP 408, 429, 500, 502, 503, 504).
    long retries = 0;
    /// --retry-delay; none (or 0): curl's back-off, 1 s doubling up to 10 minutes.
    std::optional<std::chrono::seconds> retryDelay;
    /// --retry-max-time; 0: no limit.
    std::chrono::seconds retryMaxTime{0};
    /// --retry-connrefused: a refused connection is transient too.
    bool retryConnectionRefused = false;
    /// --retry-all-errors: every failure is.
    bool retryAllErrors = false;

    /// -x; an empty value means no proxy at all (not even from the environment).
    std::optional<std::string> proxy;
    /// --noproxy: hosts reached without a proxy, in place of NO_PROXY's.
    std::optional<std::string> noProxy;
    /// -U "user:password".
    std::optional<std::string> proxyUser;
    std::optional<std::string> caCertFile;
    /// --capath
    std::optional<std::string> caPath;
    /// --cert (without its ":passphrase"), --key, --pass.
    std::optional<std::string> clientCertificate;
    std::optional<std::string> clientKey;
    std::optional<std::string> keyPassphrase;
    /// -k
    bool insecure = false;
    /// --compressed
    bool compressed = false;
    /// --http1.1, --http2, -0/--http1.0, --http2-prior-knowledge; none: curl's default, HTTP/2
    /// over TLS.
    enum class HttpVersion { Default, Http1_1, Http2, Http1_0, Http2PriorKnowledge };
    HttpVersion httpVersion = HttpVersion::Default;
    /// -4, -6; 0 for either.
    int ipVersion = 0;
    /// --resolve host:port:address, in order.
    struct Resolve {
        std::string host;
        std::uint16_t port = 0;
        std::string address;
    };
    std::vector<Resolve> resolves;
    /// A --resolve entry that is not host:port:address ("*" as the host is any host).
    std::optional<std::string> malformedResolve;
    /// --limit-rate in bytes per second; 0: none.
    std::int64_t rateLimit = 0;
    /// -b with a "name=value" string: sent as the Cookie header (several joined with ';').
    std::optional<std::string> cookie;
    /// -b without '=': cookie files to load, in order ("" only turns the cookie engine on).
    std::vector<std::string> cookieFiles;
    /// -c: where every cookie goes after the run; "-" for standard output.
    std::optional<std::string> cookieJar;
    /// -j: the session cookies of cookieFiles are left out.
    bool junkSessionCookies = false;
    /// Whether the run keeps cookies between its transfers (-b with a file, or -c).
    bool keepsCookies() const { return !cookieFiles.empty() || cookieJar.has_value(); }
    /// --hsts: the HSTS cache file, read before the run and written after it ("": a cache
    /// without a file).
    std::optional<std::string> hsts;

    /// -g: no URL globbing.
    bool globOff = false;

    bool parallel = false;
    unsigned parallelMax = 50;

    // Transport, TLS, proxies and traces.

    /// --connect-to, in order, as given ("HOST1:PORT1:HOST2:PORT2").
    std::vector<std::string> connectTo;
    /// --unix-socket
    std::optional<std::string> unixSocket;
    /// --interface
    std::optional<std::string> networkInterface;
    /// --keepalive-time; curl's default of 60 s. 0: --no-keepalive.
    long keepAliveSeconds = 60;
    /// --path-as-is
    bool pathAsIs = false;
    /// --tlsv1.x, --tls-max: 11, 12, 13 for TLS 1.1 to 1.3; 0 for no bound of the command line's.
    int tlsMin = 0;
    int tlsMax = 0;
    /// --pinnedpubkey: "sha256//..." digests or a public key file.
    std::optional<std::string> pinnedPublicKey;
    /// --proxy-cacert, --proxy-insecure, --proxy1.0 (an HTTP/1.0 proxy).
    std::optional<std::string> proxyCaCertFile;
    bool proxyInsecure = false;
    bool proxyHttp10 = false;
    /// --no-alpn: no ALPN in the TLS handshake (and so no HTTP/2 over TLS).
    bool noAlpn = false;
    /// --haproxy-protocol
    bool haproxyProtocol = false;
    /// --aws-sigv4
    std::optional<std::string> awsSigV4;
    /// --oauth2-bearer
    std::optional<std::string> oauth2Bearer;
    /// --proto-redir
    foundation::httpclient_core::RedirectSchemes redirectSchemes =
        foundation::httpclient_core::RedirectSchemes::All;
    /// --request-target
    std::optional<std::string> requestTarget;
    /// --proxy-header, as headers: a value, or none to remove the header libcurl would send.
    std::vector<std::pair<std::string, std::optional<std::string>>> proxyHeaders;
    /// --form-escape: -F names and file names escaped with backslashes, not percent signs.
    bool formEscape = false;
    /// --trace FILE (hex and text) or --trace-ascii FILE (text); "-" is standard output, "%"
    /// standard error.
    struct Trace {
        enum class Kind { Binary, Ascii };
        Kind kind = Kind::Binary;
        std::string path;
    };
    std::optional<Trace> trace;
    /// --trace-time: every trace line starts with the time of day.
    bool traceTime = false;

    bool help = false;
    bool version = false;
    /// Things worth telling the user that do not stop the run (surplus -o, ...).
    std::vector<std::string> warnings;
};

}  // namespace httpc
