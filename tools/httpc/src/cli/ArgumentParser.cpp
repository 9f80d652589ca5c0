#include "httpc/cli/ArgumentParser.hpp"

#include "httpc/request/FormBody.hpp"
#include "httpc/request/InputFile.hpp"
#include "httpc/request/UrlGlob.hpp"

#include <fl/filesystem/FileError.hpp>
#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/NameValueCollection.hpp>

#include <curl/curl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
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
    RemoveOnError,
    Clobber,
    SuppressConnectHeaders,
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
    User,
    Basic,
    Digest,
    AnyAuth,
    Referer,
    Range,
    DumpHeader,
    FailWithBody,
    DataRaw,
    DataUrlencode,
    Json,
    Get,
    OutputDir,
    CreateDirs,
    RemoteNameAll,
    Disable,
    GlobOff,
    Config,
    Form,
    FormString,
    UrlQuery,
    DisallowUsernameInUrl,
    Retry,
    RetryDelay,
    RetryMaxTime,
    RetryConnRefused,
    RetryAllErrors,
    ContinueAt,
    NoProxy,
    CaPath,
    Cert,
    Key,
    Pass,
    Insecure,
    Compressed,
    Http11,
    Http2,
    Ipv4,
    Ipv6,
    Resolve,
    LimitRate,
    Cookie,
    CookieJar,
    Hsts,
    JunkSessionCookies,
    // Transport, TLS, proxies and traces.
    ConnectTo,
    UnixSocket,
    Interface,
    KeepAliveTime,
    NoKeepAlive,
    PathAsIs,
    Http10,
    Http2PriorKnowledge,
    Tlsv1,
    Tlsv10,
    Tlsv11,
    Tlsv12,
    Tlsv13,
    TlsMax,
    PinnedPubKey,
    ProxyCaCert,
    ProxyInsecure,
    Socks4,
    Socks4a,
    Socks5,
    Socks5Hostname,
    Socks5Basic,
    Proxy10,
    NoAlpn,
    NoNpn,
    NoHttp09,
    HaproxyProtocol,
    AwsSigV4,
    OAuth2Bearer,
    RequestTarget,
    ProxyHeader,
    ProtoRedir,
    FormEscape,
    Trace,
    TraceAscii,
    TraceTime,
    NoBuffer,
    Buffer,
    NoProgressMeter,
    // Authentication, redirects and uploads as curl sends them.
    Ntlm,
    Negotiate,
    ProxyBasic,
    ProxyDigest,
    ProxyNtlm,
    ProxyNegotiate,
    ProxyAnyAuth,
    LocationTrusted,
    Post301,
    Post302,
    Post303,
    Expect100Timeout,
    ProxyTunnel,
    Next,
    TimeCond,
    EtagSave,
    EtagCompare,
    Netrc,
    NetrcOptional,
    NetrcFile,
    RemoteHeaderName,
    MaxFilesize,
    FailEarly,
    Stderr,
    NoInclude,
    NoBasic,
    NoRemoteName,
};

struct OptionInfo {
    char shortName;  // 0 when there is none
    std::string_view longName;
    std::string_view valueName;  // empty for a switch
    std::string_view help;
    Id id;
};

// Ordered as --help lists them.
constexpr OptionInfo optionTable[] = {
    {'X', "request", "<method>", "Request method: GET, POST, OPTIONS, PROPFIND, any token",
     Id::Request},
    {'H', "header", "<header>",
     "Extra header 'Name: value' (repeatable); 'Name;' sends it empty, 'Name:' removes it",
     Id::Header},
    {'A', "user-agent", "<name>", "User-Agent to send", Id::UserAgent},
    {'e', "referer", "<url>", "Referer to send (';auto' is ignored)", Id::Referer},
    {'r', "range", "<range>", "Ask for these bytes only (Range: bytes=<range>)", Id::Range},
    {'u', "user", "<user:password>", "Credentials for the server", Id::User},
    {'n', "netrc", "", "Take the credentials from ~/.netrc (in place of the URL's)", Id::Netrc},
    {0, "netrc-optional", "", "Take credentials from ~/.netrc where the URL has none",
     Id::NetrcOptional},
    {0, "netrc-file", "<file>", "The netrc file to read, in place of ~/.netrc", Id::NetrcFile},
    {0, "basic", "", "Send -u's credentials with Basic at once (the default)", Id::Basic},
    {0, "no-basic", "", "Take Basic out of the methods for -u's credentials", Id::NoBasic},
    {0, "digest", "", "Use HTTP Digest for -u's credentials (after the server's challenge)",
     Id::Digest},
    {0, "ntlm", "", "Use NTLM for -u's credentials", Id::Ntlm},
    {0, "negotiate", "", "Use SPNEGO (Kerberos) for the server ('-u :' for the ticket's name)",
     Id::Negotiate},
    {0, "anyauth", "", "Send -u's credentials with the strongest method the server offers",
     Id::AnyAuth},
    {0, "location-trusted", "", "Like -L, and send the credentials to every host redirected to",
     Id::LocationTrusted},
    {0, "post301", "", "Keep a POST a POST after a 301 redirect (-L)", Id::Post301},
    {0, "post302", "", "Keep a POST a POST after a 302 redirect (-L)", Id::Post302},
    {0, "post303", "", "Keep a POST a POST after a 303 redirect (-L)", Id::Post303},
    {0, "expect100-timeout", "<seconds>",
     "How long an upload waits for 100 Continue before sending its body (default 1)",
     Id::Expect100Timeout},
    {'d', "data", "<data>", "POST data; @FILE reads it without CR/LF (repeatable, joined by &)",
     Id::Data},
    {0, "data-ascii", "<data>", "The same as -d", Id::DataAscii},
    {0, "data-binary", "<data>", "POST data as is; @FILE is streamed from the file",
     Id::DataBinary},
    {0, "data-raw", "<data>", "POST data as is, a leading @ included", Id::DataRaw},
    {0, "data-urlencode", "<data>",
     "POST data percent-encoded: content, =content, name=content, @FILE, name@FILE",
     Id::DataUrlencode},
    {0, "json", "<data>", "POST JSON (@FILE, joined without &); JSON Content-Type and Accept",
     Id::Json},
    {'F', "form", "<name=content>",
     "Multipart POST part: name=value, name=@FILE (upload), name=<FILE; ;type= ;filename=",
     Id::Form},
    {0, "form-string", "<name=string>", "Multipart POST part whose value is taken as it is",
     Id::FormString},
    {0, "url-query", "<data>",
     "Add to the URL's query: as --data-urlencode, or +DATA as it is (repeatable)", Id::UrlQuery},
    {0, "disallow-username-in-url", "", "Refuse a URL with a user name in it",
     Id::DisallowUsernameInUrl},
    {'G', "get", "", "Send the data in the URL's query of a GET request", Id::Get},
    {'T', "upload-file", "<file>", "PUT the file (streamed); '-' reads standard input", Id::Upload},
    {'C', "continue-at", "<offset>",
     "Resume: ask for the body from this byte on ('-': the output file's size) and append it",
     Id::ContinueAt},
    {'I', "head", "", "HEAD request; show the response head", Id::Head},
    {'z', "time-cond", "<time>",
     "Only if changed after the date or the file's time ('-': not changed since it)", Id::TimeCond},
    {'i', "include", "", "Put the response head before the body in the output", Id::Include},
    {0, "no-include", "", "Undo an earlier -i", Id::NoInclude},
    {0, "no-progress-meter", "", "No progress meter (but error messages)", Id::NoProgressMeter},
    {0, "no-remote-name", "", "The next URL's body to stdout despite --remote-name-all",
     Id::NoRemoteName},
    {'D', "dump-header", "<file>", "Write the response head to the file ('-': stdout)",
     Id::DumpHeader},
    {0, "etag-save", "<file>", "Write the response's ETag to the file ('-': stdout)", Id::EtagSave},
    {0, "etag-compare", "<file>", "Send the file's ETag as If-None-Match (only if changed)",
     Id::EtagCompare},
    {'o', "output", "<file>", "Write the body to the file instead of stdout (one per URL)",
     Id::Output},
    {'O', "remote-name", "", "Write the body to a file named like the URL's last segment",
     Id::RemoteName},
    {0, "remote-name-all", "", "Use -O for every URL without an -o", Id::RemoteNameAll},
    {'J', "remote-header-name", "",
     "With -O: name the file as the server's Content-Disposition says (a plain name only)",
     Id::RemoteHeaderName},
    {0, "output-dir", "<dir>", "Put -o and -O files in this folder (also before an absolute path)",
     Id::OutputDir},
    {0, "create-dirs", "", "Make the missing folders of -o and -O paths", Id::CreateDirs},
    {0, "remove-on-error", "", "Remove the output file when the transfer fails", Id::RemoveOnError},
    {0, "clobber", "", "Replace an existing output file (default; --no-clobber writes name.1 ...)",
     Id::Clobber},
    {0, "suppress-connect-headers", "", "Leave the proxy's CONNECT answer out of -i and -D",
     Id::SuppressConnectHeaders},
    {0, "url", "<url>", "A URL to fetch (also given without an option); {a,b} and [1-9] glob",
     Id::Url},
    {'g', "globoff", "", "Take {} and [] in URLs literally", Id::GlobOff},
    {'K', "config", "<file>", "Read options from the file ('-': stdin), one per line", Id::Config},
    {'s', "silent", "", "No progress bar and no error messages", Id::Silent},
    {'S', "show-error", "", "Show error messages even with -s", Id::ShowError},
    {'f', "fail", "", "Fail (exit 22, no body) on HTTP status 400 or above", Id::Fail},
    {0, "fail-with-body", "", "Fail (exit 22) on HTTP status 400 or above, after the body",
     Id::FailWithBody},
    {'w', "write-out", "<format>",
     "Print after each transfer: %{http_code} %{time_total} %header{name} %{json} ... (@FILE)",
     Id::WriteOut},
    {'L', "location", "", "Follow redirects", Id::Location},
    {0, "max-redirs", "<num>", "Most redirects to follow with -L (default 50, -1: no limit)",
     Id::MaxRedirs},
    {0, "connect-timeout", "<seconds>", "Limit for connecting", Id::ConnectTimeout},
    {0, "max-filesize", "<bytes>", "Refuse a body announced larger than this (exit 63; k, m, g)",
     Id::MaxFilesize},
    {0, "fail-early", "", "Stop at the first transfer that fails", Id::FailEarly},
    {0, "stderr", "<file>", "Write what goes to stderr to the file ('-': stdout)", Id::Stderr},
    {'m', "max-time", "<seconds>", "Limit for the whole transfer", Id::MaxTime},
    {'Y', "speed-limit", "<bytes>", "Abort when slower than this many bytes/s for -y seconds",
     Id::SpeedLimit},
    {'y', "speed-time", "<seconds>", "Time window of -Y (default 30)", Id::SpeedTime},
    {0, "retry", "<num>", "Try again after a time-out or HTTP 408/429/500/502/503/504", Id::Retry},
    {0, "retry-delay", "<seconds>", "Wait this long between tries (default: 1 s, doubling)",
     Id::RetryDelay},
    {0, "retry-max-time", "<seconds>", "Start no try after this long", Id::RetryMaxTime},
    {0, "retry-connrefused", "", "With --retry, a refused connection is tried again too",
     Id::RetryConnRefused},
    {0, "retry-all-errors", "", "With --retry, every failure is tried again", Id::RetryAllErrors},
    {'x', "proxy", "<url>", "Use this proxy ([scheme://][user:pass@]host[:port]; '' = none)",
     Id::Proxy},
    {0, "noproxy", "<hosts>",
     "No proxy for these hosts: a comma-separated list of names, domains, addresses; '*': all",
     Id::NoProxy},
    {'U', "proxy-user", "<user:password>", "Credentials for the proxy", Id::ProxyUser},
    {'p', "proxytunnel", "", "Tunnel every request through the proxy with CONNECT",
     Id::ProxyTunnel},
    {0, "proxy-basic", "", "Use Basic with the proxy (the default)", Id::ProxyBasic},
    {0, "proxy-digest", "", "Use HTTP Digest with the proxy", Id::ProxyDigest},
    {0, "proxy-ntlm", "", "Use NTLM with the proxy", Id::ProxyNtlm},
    {0, "proxy-negotiate", "", "Use SPNEGO (Kerberos) with the proxy", Id::ProxyNegotiate},
    {0, "proxy-anyauth", "", "Use the strongest method the proxy offers", Id::ProxyAnyAuth},
    {0, "cacert", "<file>", "Trust only the CA certificates in this PEM file", Id::CaCert},
    {0, "capath", "<dir>", "Trust the CA certificates in this hashed directory", Id::CaPath},
    {'E', "cert", "<file[:pass]>", "Client certificate (PEM) for mutual TLS", Id::Cert},
    {0, "key", "<file>", "Private key (PEM) of --cert", Id::Key},
    {0, "pass", "<phrase>", "Passphrase of the private key", Id::Pass},
    {'k', "insecure", "", "Accept any server certificate (test servers only)", Id::Insecure},
    {0, "compressed", "", "Ask for a compressed body and decompress it", Id::Compressed},
    {0, "http1.1", "", "Use HTTP/1.1", Id::Http11},
    {0, "http2", "", "Use HTTP/2 (over TLS through ALPN, else by upgrade)", Id::Http2},
    {'4', "ipv4", "", "Connect over IPv4 only", Id::Ipv4},
    {'6', "ipv6", "", "Connect over IPv6 only", Id::Ipv6},
    {0, "resolve", "<host:port:addr>", "Connect to addr for host:port (repeatable)", Id::Resolve},
    {0, "limit-rate", "<speed>", "Most bytes per second each way (k, m, g suffixes)",
     Id::LimitRate},
    // Transport, TLS, proxies and traces.
    {0, "connect-to", "<HOST1:PORT1:HOST2:PORT2>",
     "Connect to HOST2:PORT2 for HOST1:PORT1 (an empty field: any, or the same)", Id::ConnectTo},
    {0, "unix-socket", "<path>", "Connect through this Unix domain socket instead", Id::UnixSocket},
    {0, "interface", "<name>", "Connect from this interface (if!name), address or host!name",
     Id::Interface},
    {0, "keepalive-time", "<seconds>", "Idle time before TCP keep-alive probes (default 60)",
     Id::KeepAliveTime},
    {0, "no-keepalive", "", "Send no TCP keep-alive probes", Id::NoKeepAlive},
    {0, "path-as-is", "", "Send /../ and /./ in the URL's path as they are", Id::PathAsIs},
    {'0', "http1.0", "", "Use HTTP/1.0", Id::Http10},
    {0, "http2-prior-knowledge", "", "Use HTTP/2 at once, also over plain HTTP (no upgrade)",
     Id::Http2PriorKnowledge},
    {'1', "tlsv1", "", "TLS 1.1 or newer (httpc never offers less)", Id::Tlsv1},
    {0, "tlsv1.0", "", "TLS 1.1 or newer (httpc never offers less)", Id::Tlsv10},
    {0, "tlsv1.1", "", "TLS 1.1 or newer", Id::Tlsv11},
    {0, "tlsv1.2", "", "TLS 1.2 or newer", Id::Tlsv12},
    {0, "tlsv1.3", "", "TLS 1.3", Id::Tlsv13},
    {0, "tls-max", "<VERSION>", "Newest TLS version to offer: 1.1, 1.2, 1.3 or default",
     Id::TlsMax},
    {0, "pinnedpubkey", "<hashes|file>",
     "The server's public key: sha256//<base64>[;sha256//...], or a PEM/DER key file",
     Id::PinnedPubKey},
    {0, "proxy-cacert", "<file>", "Trust only the CAs of this PEM file for an HTTPS proxy",
     Id::ProxyCaCert},
    {0, "proxy-insecure", "", "Accept any certificate of an HTTPS proxy", Id::ProxyInsecure},
    {0, "socks4", "<host[:port]>", "Use this SOCKS4 proxy (as -x socks4://...)", Id::Socks4},
    {0, "socks4a", "<host[:port]>", "Use this SOCKS4a proxy (as -x socks4a://...)", Id::Socks4a},
    {0, "socks5", "<host[:port]>", "Use this SOCKS5 proxy (as -x socks5://...)", Id::Socks5},
    {0, "socks5-hostname", "<host[:port]>",
     "Use this SOCKS5 proxy, which resolves names (as -x socks5h://...)", Id::Socks5Hostname},
    {0, "socks5-basic", "", "Accepted: a SOCKS5 proxy's credentials go as user and password",
     Id::Socks5Basic},
    {0, "proxy1.0", "<host[:port]>", "Use this HTTP proxy, with HTTP/1.0 for CONNECT", Id::Proxy10},
    {0, "no-alpn", "", "No ALPN in the TLS handshake (and so no HTTP/2 over TLS)", Id::NoAlpn},
    {0, "no-npn", "", "Accepted: NPN is never used", Id::NoNpn},
    {0, "no-http0.9", "", "Accepted: HTTP/0.9 answers are always refused", Id::NoHttp09},
    {0, "haproxy-protocol", "", "Start each connection with a PROXY protocol v1 line",
     Id::HaproxyProtocol},
    {0, "aws-sigv4", "<provider1[:provider2[:region[:service]]]>",
     "Sign requests with AWS Signature V4, -u giving key and secret", Id::AwsSigV4},
    {0, "oauth2-bearer", "<token>", "Send the OAuth 2 bearer token (a -H Authorization wins)",
     Id::OAuth2Bearer},
    {0, "request-target", "<path>", "Send this on the request line in place of the URL's path",
     Id::RequestTarget},
    {0, "proxy-header", "<header/@file>", "Send this header to the proxy only ('Name:' removes)",
     Id::ProxyHeader},
    {0, "proto-redir", "<protocols>", "Follow redirects only to these (e.g. '=https', '-http')",
     Id::ProtoRedir},
    {0, "form-escape", "", "Escape -F names and file names with backslashes", Id::FormEscape},
    {0, "trace", "<file>", "Write a trace with hex dumps to the file ('-': stdout)", Id::Trace},
    {0, "trace-ascii", "<file>", "Write a trace without hex to the file ('-': stdout)",
     Id::TraceAscii},
    {0, "trace-time", "", "Start each trace line with the time", Id::TraceTime},
    {'N', "no-buffer", "", "Accepted: output is never buffered", Id::NoBuffer},
    {0, "buffer", "", "Accepted: output is never buffered", Id::Buffer},
    {'b', "cookie", "<data|file>",
     "Send these cookies ('a=1; b=2'), or those of this cookie file (repeatable)", Id::Cookie},
    {'c', "cookie-jar", "<file>", "Write every cookie to this file after the run ('-': stdout)",
     Id::CookieJar},
    {'j', "junk-session-cookies", "", "Leave out the session cookies of the -b files",
     Id::JunkSessionCookies},
    {0, "hsts", "<file>",
     "Keep an HSTS cache in this file: http:// to its hosts goes as https:// ('': no file)",
     Id::Hsts},
    {'v', "verbose", "", "Show the client's log and transfer trace on stderr", Id::Verbose},
    {'Z', "parallel", "", "Run the URLs at the same time", Id::Parallel},
    {0, "parallel-max", "<num>", "Most transfers at once with -Z (default 50, at most 300)",
     Id::ParallelMax},
    {'#', "progress-bar", "", "Show a progress bar instead of the statistics meter",
     Id::ProgressBar},
    {'q', "disable", "", "As the first argument: read no default config file (.curlrc)",
     Id::Disable},
    {':', "next", "", "Start a new set of options for the URLs after it", Id::Next},
    {'h', "help", "", "Show this help", Id::Help},
    {'V', "version", "", "Show the version", Id::Version},
};

// curl's options that httpc leaves out on purpose, with the reason the user is told (the
// README's table of differences says the same).
struct KeptOut {
    std::string_view longName;
    std::string_view reason;
};

constexpr KeptOut keptOut[] = {
    {"http0.9",
     "an answer without a status line is always refused: it cannot be told from a broken one"},
    {"raw", "transfer codings are always undone: the body is never written with its framing"},
    {"ignore-content-length", "a body is never read past the length it was sent with"},
    {"tr-encoding",
     "no transfer coding but chunked is asked for (--compressed asks for compressed content)"},
    {"http3", "this libcurl has no HTTP/3"},
    {"http3-only", "this libcurl has no HTTP/3"},
    {"libcurl", "it writes C code for libcurl's API, not for how httpc sets its transfers up"},
    {"alt-svc", "no alternative-services cache: httpc connects where the URL says"},
    {"preproxy", "a request goes through one proxy, not a chain of two"},
    {"abstract-unix-socket", "abstract socket names are not supported: --unix-socket takes a path"},
    {"proxy-capath", "a proxy's CAs come from a PEM file (--proxy-cacert)"},
    {"crlfile", "certificate revocation lists are not checked"},
    {"engine", "OpenSSL engines are not used (deprecated in OpenSSL 3): keys come from files"},
    {"ntlm-wb", "it delegates NTLM to Samba's ntlm_auth program, which httpc does not run"},
    {"socks5-gssapi", "no GSS-API (Kerberos) for SOCKS5 proxies"},
    {"socks5-gssapi-service", "no GSS-API (Kerberos) for SOCKS5 proxies"},
    {"socks5-gssapi-nec", "no GSS-API (Kerberos) for SOCKS5 proxies"},
    {"use-ascii", "ASCII transfers are FTP's and LDAP's, which httpc does not speak"},
};

const KeptOut* findKeptOut(std::string_view name) {
    auto it = std::find_if(std::begin(keptOut), std::end(keptOut),
                           [name](const KeptOut& o) { return o.longName == name; });
    return it == std::end(keptOut) ? nullptr : &*it;
}

const OptionInfo* findShort(char c) {
    auto it = std::find_if(std::begin(optionTable), std::end(optionTable),
                           [c](const OptionInfo& o) { return o.shortName == c; });
    return it == std::end(optionTable) ? nullptr : &*it;
}

const OptionInfo* findLong(std::string_view name) {
    auto it = std::find_if(std::begin(optionTable), std::end(optionTable),
                           [name](const OptionInfo& o) { return o.longName == name; });
    return it == std::end(optionTable) ? nullptr : &*it;
}

std::string displayName(const OptionInfo& option, bool asShort) {
    return asShort ? std::string("-") + option.shortName
                   : std::string("--") + std::string(option.longName);
}

[[noreturn]] void fail(const std::string& optionName, const std::string& what) {
    throw UsageError("option " + optionName + ": " + what);
}

// --proto-redir's list as curl reads it: tokens separated by commas, each "name", "+name"
// (allowed), "-name" (refused) or "=name" (only these), starting from every scheme; "all"
// stands for every one. Of the schemes, httpc speaks http and https: another that curl knows
// changes nothing but for "=", an unknown one is warned about.
foundation::httpclient_core::RedirectSchemes redirectSchemesOf(const std::string& name,
                                                               const std::string& list,
                                                               std::vector<std::string>& warnings) {
    using foundation::httpclient_core::RedirectSchemes;
    static const std::vector<std::string_view> otherSchemes = {
        "dict", "file", "ftp",   "ftps", "gopher", "gophers", "imap",   "imaps",  "ldap",   "ldaps",
        "mqtt", "pop3", "pop3s", "rtmp", "rtmpe",  "rtmps",   "rtmpt",  "rtmpte", "rtmpts", "rtsp",
        "scp",  "sftp", "smb",   "smbs", "smtp",   "smtps",   "telnet", "tftp",   "ws",     "wss"};
    unsigned allowed = static_cast<unsigned>(RedirectSchemes::All);
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        std::string token = list.substr(start, end - start);
        start = end + 1;
        if (token.empty()) {
            continue;
        }
        char action = '+';
        std::size_t at = 0;
        while (at < token.size() && !std::isalnum(static_cast<unsigned char>(token[at]))) {
            if (token[at] != '+' && token[at] != '-' && token[at] != '=') {
                fail(name, "the protocol list is malformed");
            }
            action = token[at++];
        }
        token.erase(0, at);
        std::transform(token.begin(), token.end(), token.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        if (token.empty()) {
            fail(name, "the protocol list is malformed");
        }
        unsigned bit = 0;
        if (token == "all") {
            bit = static_cast<unsigned>(RedirectSchemes::All);
        } else if (token == "http") {
            bit = static_cast<unsigned>(RedirectSchemes::Http);
        } else if (token == "https") {
            bit = static_cast<unsigned>(RedirectSchemes::Https);
        } else if (std::find(otherSchemes.begin(), otherSchemes.end(), token) ==
                   otherSchemes.end()) {
            warnings.push_back("unrecognized protocol '" + token + "'");
        }
        if (action == '-') {
            allowed &= ~bit;
        } else if (action == '=') {
            allowed = bit;
        } else {
            allowed |= bit;
        }
    }
    if (allowed == 0) {
        // The library follows at least one scheme; curl would follow none.
        fail(name, "the list allows neither http nor https");
    }
    return static_cast<RedirectSchemes>(allowed);
}

double parseSeconds(const std::string& name, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) ||
        value < 0 || value > 1e9) {
        fail(name, "expected a proper numerical parameter");
    }
    return value;
}

std::chrono::milliseconds parseDuration(const std::string& name, const std::string& text) {
    const double ms = std::ceil(parseSeconds(name, text) * 1000.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

long parseInteger(const std::string& name, const std::string& text, long min) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0) {
        fail(name, "expected a proper numerical parameter");
    }
    if (value < min) {
        fail(name, "the value " + text + " is too small");
    }
    return value;
}

// Any method token; the six known ones by their enumerator.
void parseMethod(const std::string& name, const std::string& text, Options& options) {
    if (!foundation::httpclient_core::isMethodToken(text)) {
        fail(name, "'" + text + "' is not a method name");
    }
    options.method = foundation::httpclient_core::methodFromName(text);
    options.customMethod = options.method == HttpMethod::OTHER ? text : std::string();
}

// curl's sizes: a number with an optional k, m or g (powers of 1024).
std::int64_t parseRate(const std::string& name, const std::string& text) {
    std::string digits = text;
    std::int64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K':
                unit = 1024;
                break;
            case 'm':
            case 'M':
                unit = std::int64_t{1024} * 1024;
                break;
            case 'g':
            case 'G':
                unit = std::int64_t{1024} * 1024 * 1024;
                break;
            default:
                break;
        }
        if (unit != 1) {
            digits.pop_back();
        }
    }
    const long value = parseInteger(name, digits, 0);
    if (value > std::numeric_limits<std::int64_t>::max() / unit) {
        fail(name, "the value " + text + " is too large");
    }
    return static_cast<std::int64_t>(value) * unit;
}

// "host:port:address" (the address may be in brackets); curl's "+" prefix is accepted.
Options::Resolve parseResolve(const std::string& name, const std::string& text) {
    const std::string entry = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    const auto first = entry.find(':');
    const auto second = first == std::string::npos ? first : entry.find(':', first + 1);
    if (second == std::string::npos || first == 0) {
        fail(name, "expected 'host:port:address', got '" + text + "'");
    }
    Options::Resolve resolve;
    resolve.host = entry.substr(0, first);
    const long port = parseInteger(name, entry.substr(first + 1, second - first - 1), 1);
    if (port > 65535) {
        fail(name, "the port in '" + text + "' is too large");
    }
    resolve.port = static_cast<std::uint16_t>(port);
    std::string address = entry.substr(second + 1);
    // The first of a list of addresses.
    address = address.substr(0, address.find(','));
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    if (address.empty()) {
        fail(name, "expected 'host:port:address', got '" + text + "'");
    }
    resolve.address = address;
    return resolve;
}

// --cert "file:passphrase": the first colon that is not escaped as "\:" ends the file name.
std::pair<std::string, std::optional<std::string>> parseCertificate(const std::string& text) {
    std::string file;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ':') {
            file += ':';
            ++i;
        } else if (text[i] == ':') {
            return {file, text.substr(i + 1)};
        } else {
            file += text[i];
        }
    }
    return {file, std::nullopt};
}

// --tls-max's version: 11 to 13, 0 for "default".
int parseTlsMax(const std::string& name, const std::string& text) {
    if (text == "default") {
        return 0;
    }
    if (text == "1.1") {
        return 11;
    }
    if (text == "1.2") {
        return 12;
    }
    if (text == "1.3") {
        return 13;
    }
    if (text == "1.0") {
        fail(name, "TLS 1.0 is below TLS 1.1, the lowest version httpc offers");
    }
    fail(name, "'" + text + "' is not a TLS version (1.1, 1.2, 1.3 or default)");
}

std::pair<std::string, std::optional<std::string>> parseHeader(const std::string& name,
                                                               const std::string& text) {
    const auto colon = text.find(':');
    std::string headerName;
    std::optional<std::string> value;
    if (colon == std::string::npos) {
        // "Name;" is curl's way to send a header with an empty value.
        if (text.empty() || text.back() != ';') {
            fail(name, "expected 'Name: value', got '" + text + "'");
        }
        headerName = text.substr(0, text.size() - 1);
        value.emplace();
    } else {
        headerName = text.substr(0, colon);
        std::string given = text.substr(colon + 1);
        const auto first = given.find_first_not_of(" \t");
        // Nothing after the colon: curl's way to keep libcurl's own header of that name out.
        if (first != std::string::npos) {
            const auto last = given.find_last_not_of(" \t");
            value = given.substr(first, last - first + 1);
        }
    }
    if (!NameValueCollection::isValidName(headerName) ||
        !NameValueCollection::isValidValue(value.value_or(std::string()))) {
        fail(name, "invalid header '" + text + "'");
    }
    return {headerName, value};
}

// -w @file: the format from a file, "-" standard input, as curl reads it.
std::string readWriteOutFile(const std::string& name, const std::string& path) {
    try {
        return readInputFile(path, MAX_TEXT_FILE_SIZE, fl::filesystem::Waiting::asCurl());
    } catch (const fl::filesystem::FileError& failure) {
        fail(name, "cannot read the format file '" + path + "': " + failure.reason());
    }
}

// curl's default config file: .curlrc in $CURL_HOME, $XDG_CONFIG_HOME or $HOME, else (without
// XDG_CONFIG_HOME) curlrc in $CURL_HOME/.config or $HOME/.config, else .curlrc in the user's
// home folder; the first that can be opened.
std::optional<std::string> defaultConfigFile() {
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    const auto readable = [](const std::string& path) { return ::access(path.c_str(), R_OK) == 0; };
    std::vector<std::string> candidates;
    for (const char* name : {"CURL_HOME", "XDG_CONFIG_HOME", "HOME"}) {
        if (const std::string home = variable(name); !home.empty()) {
            candidates.push_back(home + "/.curlrc");
        }
    }
    if (variable("XDG_CONFIG_HOME").empty()) {
        for (const char* name : {"CURL_HOME", "HOME"}) {
            if (const std::string home = variable(name); !home.empty()) {
                candidates.push_back(home + "/.config/curlrc");
            }
        }
    }
    if (const passwd* user = ::getpwuid(::geteuid());
        user != nullptr && user->pw_dir != nullptr && *user->pw_dir != '\0') {
        candidates.push_back(std::string(user->pw_dir) + "/.curlrc");
    }
    for (const auto& candidate : candidates) {
        if (readable(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

class Parser {
public:
    std::vector<Options> run(const std::vector<std::string>& arguments) {
        // As curl: the default config file comes first, unless -q is the first argument.
        if (arguments.empty() || (arguments.front() != "-q" && arguments.front() != "--disable")) {
            if (const auto file = defaultConfigFile()) {
                readConfig(*file);
            }
        }
        process(arguments);
        operations_.push_back(finish());
        return std::move(operations_);
    }

private:
    void process(const std::vector<std::string>& arguments) {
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
                    if (negate(longName)) {
                        continue;
                    }
                    if (const KeptOut* out = findKeptOut(longName)) {
                        throw UsageError("option " + argument + ": is not supported by httpc: " +
                                         std::string(out->reason));
                    }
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
    }

    // -K: the file's options, in its place on the command line. Each line holds one option,
    // with or without its dashes (without them, "=" or ":" may separate the value), and its
    // value, in double quotes with \\, \", \t, \n, \r and \v escapes where it has blanks.
    // An unknown option is warned about and skipped, as curl does.
    void readConfig(const std::string& path) {
        if (++configDepth_ > 16) {
            throw ConfigFileError("option -K: config files nest too deep at '" + path + "'");
        }
        std::istringstream in;
        try {
            // Read as curl reads it ("-" is standard input, a FIFO waits for its writer), and
            // whole, so that the lines below come from memory.
            in.str(readInputFile(path, MAX_TEXT_FILE_SIZE, fl::filesystem::Waiting::asCurl()));
        } catch (const fl::filesystem::FileError& failure) {
            throw ConfigFileError("cannot read config from '" + path + "': " + failure.reason());
        }
        std::string line;
        for (std::size_t number = 1; std::getline(in, line); ++number) {
            auto arguments = configLine(line);
            if (arguments.empty()) {
                continue;
            }
            const std::string& option = arguments.front();
            const OptionInfo* info = option.compare(0, 2, "--") == 0
                                         ? findLong(option.substr(2))
                                         : (option.size() == 2 ? findShort(option[1]) : nullptr);
            if (info == nullptr) {
                const auto start = option.find_first_not_of('-');
                const std::string bare = start == std::string::npos ? option : option.substr(start);
                if (option.compare(0, 2, "--") == 0 && negate(option.substr(2))) {
                    continue;
                }
                const KeptOut* out = findKeptOut(bare);
                std::string warning = path;
                warning.append(":").append(std::to_string(number)).append(": warning: '");
                warning.append(bare).append("' is ");
                if (out != nullptr) {
                    warning.append("not supported by httpc: ").append(out->reason);
                } else {
                    warning.append("unknown");
                }
                options_.warnings.push_back(std::move(warning));
                continue;
            }
            if (info->valueName.empty()) {
                arguments.resize(1);
            } else if (arguments.size() < 2) {
                arguments.emplace_back();
            }
            process(arguments);
        }
        --configDepth_;
    }

    // One line of a config file as arguments: the option with its dashes, and its value.
    static std::vector<std::string> configLine(const std::string& line) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') {
            return {};
        }
        const bool dashed = line[i] == '-';
        const std::string separators = dashed ? " \t\r" : " \t\r=:";
        const std::size_t end = line.find_first_of(separators, i);
        std::string option = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        std::vector<std::string> arguments{dashed ? option : "--" + option};
        if (end == std::string::npos) {
            return arguments;
        }
        i = line.find_first_not_of(" \t", end);
        if (!dashed && i != std::string::npos && (line[i] == '=' || line[i] == ':')) {
            i = line.find_first_not_of(" \t", i + 1);
        }
        if (i == std::string::npos || line[i] == '\r') {
            return arguments;
        }
        std::string value;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    const char e = line[++i];
                    value += e == 't'   ? '\t'
                             : e == 'n' ? '\n'
                             : e == 'r' ? '\r'
                             : e == 'v' ? '\v'
                                        : e;
                } else {
                    value += line[i];
                }
            }
        } else {
            const std::size_t stop = line.find_first_of(" \t\r", i);
            value = line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
        }
        arguments.push_back(std::move(value));
        return arguments;
    }

    void addUrl(const std::string& url) { urls_.push_back(url); }

    // -z: "[+-=]date", or a file whose time stands for the date, as curl reads it.
    void parseTimeCondition(const std::string& value) {
        using foundation::httpclient_core::TimeCondition;
        std::string text = value;
        TimeCondition condition = TimeCondition::ModifiedSince;
        if (!text.empty() && (text.front() == '+' || text.front() == '-' || text.front() == '=')) {
            condition = text.front() == '-'   ? TimeCondition::UnmodifiedSince
                        : text.front() == '=' ? TimeCondition::LastModified
                                              : TimeCondition::ModifiedSince;
            text.erase(0, 1);
        }
        const std::time_t now = std::time(nullptr);
        std::time_t when = curl_getdate(text.c_str(), &now);
        if (when == -1) {
            struct stat status {};
            if (::stat(text.c_str(), &status) == 0) {
                when = status.st_mtime;
            } else {
                options_.warnings.push_back("Failed to get filetime: " +
                                            std::string(std::strerror(errno)));
                options_.warnings.push_back(
                    "Illegal date format for -z, --time-cond (and not a file name). Disabling "
                    "time condition. See curl_getdate(3) for valid date syntax.");
                options_.timeCondition = TimeCondition::None;
                return;
            }
        }
        options_.timeCondition = condition;
        options_.conditionTime = std::chrono::system_clock::from_time_t(when);
    }

    // As curl: each method option adds its method to those given before it.
    void addAuthMethod(foundation::httpclient_core::AuthMethods method) {
        options_.authMethods = options_.authMethods ? *options_.authMethods | method : method;
    }

    // curl's checks of a range: a lone number gets its dash; other characters than digits,
    // dashes and commas are sent, with a warning.
    std::string rangeOf(const std::string& text) {
        const bool digits = !text.empty() && text.front() >= '0' && text.front() <= '9';
        if (digits && text.find('-') == std::string::npos) {
            options_.warnings.push_back(
                "A specified range MUST include at least one dash (-). Appending one for you!");
            return text + "-";
        }
        if (text.find_first_not_of("0123456789-,") != std::string::npos) {
            options_.warnings.push_back(
                "Invalid character is found in given range. A specified range MUST have only "
                "digits in 'start'-'stop'. The server's response to this request is uncertain.");
        }
        return text;
    }

    void apply(const OptionInfo& option, const std::string& name, const std::string& value) {
        // One function for each concern; the request's options are what is left.
        if (!applyOutputOption(option.id, name, value) && !applyRunOption(option.id, name, value) &&
            !applyConnectionOption(option.id, name, value) &&
            !applyCurlWayOption(option.id, name, value)) {
            applyRequestOption(option.id, name, value);
        }
    }

    // Options of the request: its method, headers, body, form, credentials, range, cookies.
    void applyRequestOption(Id id, const std::string& name, const std::string& value) {
        switch (id) {
            case Id::Request:
                parseMethod(name, value, options_);
                break;
            case Id::Header:
                if (!value.empty() && value.front() == '@') {
                    addHeadersFromFile(name, value.substr(1), options_.headers);
                } else {
                    options_.headers.push_back(parseHeader(name, value));
                }
                break;
            case Id::ProxyHeader:
                if (!value.empty() && value.front() == '@') {
                    addHeadersFromFile(name, value.substr(1), options_.proxyHeaders);
                } else {
                    options_.proxyHeaders.push_back(parseHeader(name, value));
                }
                break;
            case Id::UserAgent:
                // As curl's own User-Agent: the value as given, blanks at its end too; an empty
                // one sends none.
                if (value.empty()) {
                    options_.headers.push_back(parseHeader(name, "User-Agent:"));
                } else if (NameValueCollection::isValidValue(value)) {
                    options_.headers.emplace_back("User-Agent", value);
                } else {
                    fail(name, "invalid header 'User-Agent: " + value + "'");
                }
                break;
            case Id::Data:
            case Id::DataAscii:
                options_.data.push_back({DataPart::Kind::Ascii, value});
                break;
            case Id::DataBinary:
                options_.data.push_back({DataPart::Kind::Binary, value});
                break;
            case Id::Upload:
                if (!options_.uploadFile) {
                    options_.uploadFile = value;
                }
                uploads_.push_back(value);
                break;
            case Id::Head:
                options_.headOnly = true;
                break;
            case Id::User:
                options_.user = value;
                break;
            case Id::Basic:
                addAuthMethod(foundation::httpclient_core::AuthMethods::Basic);
                break;
            case Id::Digest:
                addAuthMethod(foundation::httpclient_core::AuthMethods::Digest);
                break;
            case Id::AnyAuth:
                options_.authMethods = foundation::httpclient_core::AuthMethods::Any;
                break;
            case Id::Referer: {
                // ";auto" asks for a Referer on each redirect, which the client does not set.
                const auto semicolon = value.find(";auto");
                const std::string referer =
                    semicolon == std::string::npos ? value : value.substr(0, semicolon);
                if (!referer.empty()) {
                    options_.headers.push_back(parseHeader(name, "Referer: " + referer));
                    options_.referer = referer;
                }
                break;
            }
            case Id::Range:
                options_.range = rangeOf(value);
                break;
            case Id::DataRaw:
                options_.data.push_back({DataPart::Kind::Raw, value});
                break;
            case Id::DataUrlencode:
                options_.data.push_back({DataPart::Kind::UrlEncoded, value});
                break;
            case Id::Json:
                options_.data.push_back({DataPart::Kind::Json, value});
                break;
            case Id::Get:
                options_.dataInQuery = true;
                break;
            case Id::FormString: {
                // As curl: no @, < or ;type= in the value.
                const auto equals = value.find('=');
                if (equals == std::string::npos) {
                    fail(name, "is badly used here");
                }
                FormPart part;
                part.name = value.substr(0, equals);
                part.value = value.substr(equals + 1);
                options_.form.push_back(std::move(part));
                break;
            }
            case Id::UrlQuery:
                options_.urlQueries.push_back(value);
                break;
            case Id::DisallowUsernameInUrl:
                options_.disallowUsernameInUrl = true;
                break;
            case Id::Form:
                try {
                    options_.form.push_back(parseFormPart(value, &options_.warnings));
                } catch (const std::invalid_argument& e) {
                    fail(name, e.what());
                }
                break;
            case Id::ContinueAt:
                if (value == "-") {
                    options_.resumeFromFileSize = true;
                    options_.resumeFrom.reset();
                } else {
                    options_.resumeFrom = parseInteger(name, value, 0);
                    options_.resumeFromFileSize = false;
                }
                break;
            case Id::Compressed:
                options_.compressed = true;
                break;
            case Id::Cookie:
                // As curl: a value with '=' is cookies to send, anything else a file to read
                // (the empty name turns the cookie engine on without one).
                if (value.find('=') == std::string::npos) {
                    options_.cookieFiles.push_back(value);
                } else {
                    options_.cookie = options_.cookie ? *options_.cookie + ";" + value : value;
                }
                break;
            case Id::CookieJar:
                options_.cookieJar = value;
                break;
            case Id::JunkSessionCookies:
                options_.junkSessionCookies = true;
                break;
            // Transport, TLS, proxies and traces.
            default:
                break;
        }
    }

    // Options of what is written: the body's target, heads, -w, the meter, messages. False for
    // any other.
    bool applyOutputOption(Id id, const std::string& name, const std::string& value) {
        switch (id) {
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
            case Id::RemoveOnError:
                options_.removeOnError = true;
                break;
            case Id::Clobber:
                options_.clobber = true;
                break;
            case Id::SuppressConnectHeaders:
                options_.suppressConnectHeaders = true;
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
            case Id::Verbose:
                options_.verbose = true;
                break;
            case Id::ProgressBar:
                progressForced_ = true;
                break;
            case Id::DumpHeader:
                options_.dumpHeader = value;
                break;
            case Id::FailWithBody:
                options_.failWithBody = true;
                break;
            case Id::OutputDir:
                options_.outputDir = value;
                break;
            case Id::CreateDirs:
                options_.createDirs = true;
                break;
            case Id::RemoteNameAll:
                remoteNameAll_ = true;
                break;
            default:
                return false;
        }
        return true;
    }

    // Options of the run: the URLs, redirects, parallel transfers, repeats, config files, help.
    // False for any other.
    bool applyRunOption(Id id, const std::string& name, const std::string& value) {
        switch (id) {
            case Id::Url:
                addUrl(value);
                break;
            case Id::Location:
                options_.followRedirects = true;
                break;
            case Id::MaxRedirs:
                options_.maxRedirects = parseInteger(name, value, -1);
                break;
            case Id::Parallel:
                options_.parallel = true;
                break;
            case Id::ParallelMax:
                // curl takes larger values as its ceiling of 300.
                options_.parallelMax =
                    static_cast<unsigned>(std::min(parseInteger(name, value, 1), 300L));
                break;
            case Id::Help:
                options_.help = true;
                break;
            case Id::Version:
                options_.version = true;
                break;
            case Id::Disable:
                break;
            case Id::GlobOff:
                globOff_ = true;
                break;
            case Id::Config:
                readConfig(value);
                break;
            case Id::Retry:
                options_.retries = parseInteger(name, value, 0);
                break;
            case Id::RetryDelay: {
                const long seconds = parseInteger(name, value, 0);
                options_.retryDelay =
                    seconds == 0 ? std::nullopt : std::optional(std::chrono::seconds(seconds));
                break;
            }
            case Id::RetryMaxTime:
                options_.retryMaxTime = std::chrono::seconds(parseInteger(name, value, 0));
                break;
            case Id::RetryConnRefused:
                options_.retryConnectionRefused = true;
                break;
            case Id::RetryAllErrors:
                options_.retryAllErrors = true;
                break;
            default:
                return false;
        }
        return true;
    }

    // Options of how connections are made: time-outs and speeds, TLS, proxies, name resolution,
    // HSTS, the transport, traces. False for any other.
    bool applyConnectionOption(Id id, const std::string& name, const std::string& value) {
        switch (id) {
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
            case Id::NoProxy:
                options_.noProxy = value;
                break;
            case Id::CaPath:
                options_.caPath = value;
                break;
            case Id::Cert: {
                auto [file, passphrase] = parseCertificate(value);
                options_.clientCertificate = file;
                if (passphrase) {
                    options_.keyPassphrase = passphrase;
                }
                break;
            }
            case Id::Key:
                options_.clientKey = value;
                break;
            case Id::Pass:
                options_.keyPassphrase = value;
                break;
            case Id::Insecure:
                options_.insecure = true;
                break;
            case Id::Http11:
                options_.httpVersion = Options::HttpVersion::Http1_1;
                break;
            case Id::Http2:
                options_.httpVersion = Options::HttpVersion::Http2;
                break;
            case Id::Ipv4:
                options_.ipVersion = 4;
                break;
            case Id::Ipv6:
                options_.ipVersion = 6;
                break;
            case Id::Resolve:
                if (value.size() > 1 && value.front() == '-') {
                    // As curl: "-host:port" takes back an earlier entry.
                    const auto colon = value.find(':');
                    const std::string host = value.substr(1, colon - 1);
                    const std::string port =
                        colon == std::string::npos ? std::string() : value.substr(colon + 1);
                    auto& entries = options_.resolves;
                    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                                 [&](const Options::Resolve& r) {
                                                     return r.host == host &&
                                                            std::to_string(r.port) == port;
                                                 }),
                                  entries.end());
                    break;
                }
                try {
                    options_.resolves.push_back(parseResolve(name, value));
                } catch (const UsageError&) {
                    // As curl: a malformed entry fails each transfer (exit 49), not the
                    // command line.
                    options_.malformedResolve = value;
                }
                break;
            case Id::LimitRate:
                options_.rateLimit = parseRate(name, value);
                break;
            case Id::Hsts:
                options_.hsts = value;
                break;
            case Id::NoProgressMeter:
                noProgressMeter_ = true;
                break;
            case Id::ConnectTo:
                options_.connectTo.push_back(value);
                break;
            case Id::UnixSocket:
                options_.unixSocket = value;
                break;
            case Id::Interface:
                options_.networkInterface = value;
                break;
            case Id::KeepAliveTime:
                options_.keepAliveSeconds = parseInteger(name, value, 1);
                if (options_.keepAliveSeconds > 32767) {
                    fail(name, "the value " + value + " is above 32767 seconds, the system's most");
                }
                break;
            case Id::NoKeepAlive:
                options_.keepAliveSeconds = 0;
                break;
            case Id::PathAsIs:
                options_.pathAsIs = true;
                break;
            case Id::Http10:
                options_.httpVersion = Options::HttpVersion::Http1_0;
                break;
            case Id::Http2PriorKnowledge:
                options_.httpVersion = Options::HttpVersion::Http2PriorKnowledge;
                break;
            case Id::Tlsv1:
            case Id::Tlsv10:
            case Id::Tlsv11:
                options_.tlsMin = 11;
                break;
            case Id::Tlsv12:
                options_.tlsMin = 12;
                break;
            case Id::Tlsv13:
                options_.tlsMin = 13;
                break;
            case Id::TlsMax:
                options_.tlsMax = parseTlsMax(name, value);
                break;
            case Id::PinnedPubKey:
                options_.pinnedPublicKey = value;
                break;
            case Id::ProxyCaCert:
                options_.proxyCaCertFile = value;
                break;
            case Id::ProxyInsecure:
                options_.proxyInsecure = true;
                break;
            case Id::Socks4:
                options_.proxy = "socks4://" + value;
                break;
            case Id::Socks4a:
                options_.proxy = "socks4a://" + value;
                break;
            case Id::Socks5:
                options_.proxy = "socks5://" + value;
                break;
            case Id::Socks5Hostname:
                options_.proxy = "socks5h://" + value;
                break;
            case Id::Proxy10:
                options_.proxy = value;
                options_.proxyHttp10 = true;
                break;
            case Id::NoAlpn:
                options_.noAlpn = true;
                break;
            case Id::HaproxyProtocol:
                options_.haproxyProtocol = true;
                break;
            case Id::AwsSigV4:
                options_.awsSigV4 = value;
                break;
            case Id::OAuth2Bearer:
                options_.oauth2Bearer = value;
                break;
            case Id::RequestTarget:
                options_.requestTarget = value;
                break;
            case Id::ProtoRedir:
                options_.redirectSchemes = redirectSchemesOf(name, value, options_.warnings);
                break;
            case Id::FormEscape:
                options_.formEscape = true;
                break;
            case Id::Trace:
                options_.trace = Options::Trace{Options::Trace::Kind::Binary, value};
                break;
            case Id::TraceAscii:
                options_.trace = Options::Trace{Options::Trace::Kind::Ascii, value};
                break;
            case Id::TraceTime:
                options_.traceTime = true;
                break;
            case Id::Socks5Basic:
            case Id::NoNpn:
            case Id::NoHttp09:
            case Id::NoBuffer:
            case Id::Buffer:
                // What httpc always does.
                break;
            default:
                return false;
        }
        return true;
    }

    // Options of authentication, redirects, uploads and conditions as curl sends them. False for
    // any other.
    bool applyCurlWayOption(Id id, const std::string& name, const std::string& value) {
        switch (id) {
            case Id::Ntlm:
                addAuthMethod(foundation::httpclient_core::AuthMethods::Ntlm);
                break;
            case Id::Negotiate:
                addAuthMethod(foundation::httpclient_core::AuthMethods::Negotiate);
                break;
            case Id::ProxyBasic:
                options_.proxyAuthGiven |= Options::ProxyBasic;
                break;
            case Id::ProxyDigest:
                options_.proxyAuthGiven |= Options::ProxyDigest;
                break;
            case Id::ProxyNtlm:
                options_.proxyAuthGiven |= Options::ProxyNtlm;
                break;
            case Id::ProxyNegotiate:
                options_.proxyAuthGiven |= Options::ProxyNegotiate;
                break;
            case Id::ProxyAnyAuth:
                options_.proxyAuthGiven |= Options::ProxyAnyAuth;
                break;
            case Id::LocationTrusted:
                options_.followRedirects = true;
                options_.locationTrusted = true;
                break;
            case Id::Post301:
                options_.postRedirects =
                    options_.postRedirects | foundation::httpclient_core::PostRedirects::Keep301;
                break;
            case Id::Post302:
                options_.postRedirects =
                    options_.postRedirects | foundation::httpclient_core::PostRedirects::Keep302;
                break;
            case Id::Post303:
                options_.postRedirects =
                    options_.postRedirects | foundation::httpclient_core::PostRedirects::Keep303;
                break;
            case Id::MaxFilesize:
                options_.maxFilesize = parseRate(name, value);
                break;
            case Id::FailEarly:
                options_.failEarly = true;
                break;
            case Id::Stderr:
                options_.stderrFile = value;
                break;
            case Id::NoInclude:
                options_.includeHead = false;
                break;
            case Id::NoBasic:
                if (options_.authMethods) {
                    const auto rest =
                        static_cast<unsigned>(*options_.authMethods) &
                        ~static_cast<unsigned>(foundation::httpclient_core::AuthMethods::Basic);
                    options_.authMethods =
                        rest == 0
                            ? std::nullopt
                            : std::optional(
                                  static_cast<foundation::httpclient_core::AuthMethods>(rest));
                }
                break;
            case Id::NoRemoteName:
                outputs_.push_back({OutputSpec::Kind::Stdout, {}});
                break;
            case Id::RemoteHeaderName:
                options_.remoteHeaderName = true;
                break;
            case Id::Netrc:
                options_.netrc = Options::Netrc::Required;
                break;
            case Id::NetrcOptional:
                options_.netrc = Options::Netrc::Optional;
                break;
            case Id::NetrcFile:
                options_.netrcFile = value;
                break;
            case Id::EtagSave:
                options_.etagSave = value;
                break;
            case Id::EtagCompare:
                options_.etagCompare = value;
                break;
            case Id::TimeCond:
                parseTimeCondition(value);
                break;
            case Id::Next:
                startNextOperation();
                break;
            case Id::ProxyTunnel:
                options_.proxyTunnel = true;
                break;
            case Id::Expect100Timeout:
                options_.expectContinueTimeout = parseDuration(name, value);
                break;
            default:
                return false;
        }
        return true;
    }

    // curl's "--no-NAME" for a switch NAME: turns it off. False, with nothing done, for a name
    // that is no such switch.
    bool negate(const std::string& longName) {
        if (longName.compare(0, 3, "no-") != 0) {
            return false;
        }
        const OptionInfo* option = findLong(longName.substr(3));
        if (option == nullptr || !option->valueName.empty()) {
            return false;
        }
        switch (option->id) {
            case Id::Include:
                options_.includeHead = false;
                return true;
            case Id::Head:
                options_.headOnly = false;
                return true;
            case Id::Fail:
                options_.failOnError = false;
                return true;
            case Id::FailWithBody:
                options_.failWithBody = false;
                return true;
            case Id::Silent:
                options_.silent = false;
                return true;
            case Id::ShowError:
                options_.showError = false;
                return true;
            case Id::Location:
                options_.followRedirects = false;
                return true;
            case Id::Verbose:
                options_.verbose = false;
                return true;
            case Id::Compressed:
                options_.compressed = false;
                return true;
            case Id::Insecure:
                options_.insecure = false;
                return true;
            case Id::GlobOff:
                globOff_ = false;
                return true;
            case Id::Parallel:
                options_.parallel = false;
                return true;
            case Id::RemoteNameAll:
                remoteNameAll_ = false;
                return true;
            case Id::CreateDirs:
                options_.createDirs = false;
                return true;
            case Id::RemoveOnError:
                options_.removeOnError = false;
                return true;
            case Id::Clobber:
                options_.clobber = false;
                return true;
            case Id::SuppressConnectHeaders:
                options_.suppressConnectHeaders = false;
                return true;
            case Id::Get:
                options_.dataInQuery = false;
                return true;
            case Id::DisallowUsernameInUrl:
                options_.disallowUsernameInUrl = false;
                return true;
            case Id::JunkSessionCookies:
                options_.junkSessionCookies = false;
                return true;
            case Id::RetryConnRefused:
                options_.retryConnectionRefused = false;
                return true;
            case Id::RetryAllErrors:
                options_.retryAllErrors = false;
                return true;
            case Id::ProgressBar:
                progressForced_ = false;
                return true;
            case Id::PathAsIs:
                options_.pathAsIs = false;
                return true;
            case Id::ProxyInsecure:
                options_.proxyInsecure = false;
                return true;
            case Id::HaproxyProtocol:
                options_.haproxyProtocol = false;
                return true;
            case Id::FormEscape:
                options_.formEscape = false;
                return true;
            case Id::TraceTime:
                options_.traceTime = false;
                return true;
            default:
                return false;
        }
    }

    // -H @file: a header from each line of the file ("-" is standard input), as curl reads it;
    // a line that is no header at all (neither "Name: value" nor "Name;") is left out, as
    // libcurl leaves it out, and a file that cannot be read only warns.
    void addHeadersFromFile(const std::string& name, const std::string& path,
                            std::vector<std::pair<std::string, std::optional<std::string>>>& to) {
        std::string content;
        try {
            content = readInputFile(path, MAX_TEXT_FILE_SIZE, fl::filesystem::Waiting::asCurl());
        } catch (const fl::filesystem::FileError&) {
            options_.warnings.push_back("Failed to open " + path + "!");
            return;
        }
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find_first_of("\r\n", start);
            end = end == std::string::npos ? content.size() : end;
            const std::string line = content.substr(start, end - start);
            start = end + 1;
            const bool header =
                line.find(':') != std::string::npos || (!line.empty() && line.back() == ';');
            if (header) {
                to.push_back(parseHeader(name, line));
            }
        }
    }

    // --next: the options so far are one operation; the next starts anew, but for those that
    // curl keeps for the whole run.
    void startNextOperation() {
        if (urls_.empty()) {
            return;  // as curl: nothing to end yet
        }
        operations_.push_back(finish());
        const Options& done = operations_.back();
        Options next;
        next.silent = done.silent;
        next.showError = done.showError;
        next.verbose = done.verbose;
        next.progress = done.progress;
        next.parallel = done.parallel;
        next.parallelMax = done.parallelMax;
        next.failEarly = done.failEarly;
        next.stderrFile = done.stderrFile;
        next.help = done.help;
        next.version = done.version;
        options_ = std::move(next);
        urls_.clear();
        outputs_.clear();
        uploads_.clear();
        remoteNameAll_ = false;
        globOff_ = false;
    }

    Options finish() {
        if (options_.silent || noProgressMeter_) {
            options_.progress = ProgressMode::Hidden;
        } else if (progressForced_) {
            options_.progress = ProgressMode::Forced;
        }
        if (urls_.empty() && !options_.help && !options_.version) {
            throw UsageError("no URL specified");
        }
        const OutputSpec unnamed =
            remoteNameAll_ ? OutputSpec{OutputSpec::Kind::RemoteName, {}} : OutputSpec{};
        for (std::size_t i = 0; i < urls_.size(); ++i) {
            options_.transfers.push_back(
                {urls_[i], i < outputs_.size() ? outputs_[i] : unnamed, i,
                 i < uploads_.size() ? std::optional<std::string>(uploads_[i]) : std::nullopt});
        }
        options_.globOff = globOff_;
        if (options_.failOnError && options_.failWithBody) {
            throw UsageError("--fail and --fail-with-body cannot be used together");
        }
        if (outputs_.size() > urls_.size()) {
            options_.warnings.push_back("Got more output options than URLs");
        }
        if (options_.tlsMax != 0 && options_.tlsMax < options_.tlsMin) {
            throw UsageError("--tls-max is below the lowest TLS version asked for");
        }
        if (options_.uploadFile && !options_.data.empty()) {
            throw UsageError("you can only select one HTTP request method: -T and -d conflict");
        }
        if (!options_.form.empty() && (options_.uploadFile || !options_.data.empty())) {
            throw UsageError(
                "you can only select one HTTP request method: -F conflicts with -d "
                "and -T");
        }
        return std::move(options_);
    }

    std::vector<Options> operations_;
    Options options_;
    std::vector<std::string> urls_;
    std::vector<OutputSpec> outputs_;
    std::vector<std::string> uploads_;
    bool optionsEnded_ = false;
    bool progressForced_ = false;
    bool noProgressMeter_ = false;
    bool remoteNameAll_ = false;
    bool globOff_ = false;
    int configDepth_ = 0;
};

}  // namespace

Options parseArguments(const std::vector<std::string>& arguments) {
    return std::move(Parser().run(arguments).front());
}

std::vector<Options> parseOperations(const std::vector<std::string>& arguments) {
    return Parser().run(arguments);
}

void expandUrlGlobs(Options& options) {
    if (options.globOff) {
        return;
    }
    std::vector<TransferSpec> transfers;
    for (const auto& transfer : options.transfers) {
        // As curl: a -T glob names several files, each uploaded to every URL of the URL's glob
        // (the files the outer loop).
        std::vector<std::optional<std::string>> uploads;
        if (transfer.upload && *transfer.upload != "-") {
            for (auto& file : expandUrlGlob(*transfer.upload)) {
                uploads.emplace_back(std::move(file.url));
            }
        } else {
            uploads.push_back(transfer.upload);
        }
        for (const auto& upload : uploads) {
            // Every URL of a glob shares its -o, with "#N" naming the patterns' values.
            for (auto& globbed : expandUrlGlob(transfer.url)) {
                OutputSpec output = transfer.output;
                if (output.kind == OutputSpec::Kind::File) {
                    output.path = substituteGlobValues(output.path, globbed.values);
                }
                transfers.push_back(
                    {std::move(globbed.url), std::move(output), transfer.urlIndex, upload});
            }
        }
    }
    options.transfers = std::move(transfers);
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
           " command line. Ctrl-C cancels\nevery transfer and"
           " ends httpc by the signal, as curl ends (130). An output file is written in place and\n"
           "a failed transfer leaves it as far as it got (--remove-on-error removes it).\n"
           "ZQ_VERBOSE_HTTPCLIENT_CORE=1 in the environment has the effect of -v.\n";
    return out.str();
}

}  // namespace httpc
