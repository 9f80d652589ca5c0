// The verbose trace: what each kind of libcurl debug data becomes in the log, and which
// secrets never reach it.
#include "curl/common/TransferTrace.hpp"

#include <testsupport/RecordingLogService.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using foundation::httpclient_core::curl::onDebug;
using foundation::httpclient_core::curl::redactSecrets;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// One call of the debug callback: data goes in as type, and logged holds the exact messages
// expected, none when it is empty.
struct TraceCase {
    const char* name;
    curl_infotype type;
    std::string data;
    std::vector<std::string> logged;
};

class Trace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(Trace, WritesOneLineWithThePrefixOfItsKind) {
    const TraceCase& c = GetParam();
    testsupport::RecordingLogService log;
    std::string data = c.data;

    // Empty data goes in as a null pointer with size 0, which must not be read. The log travels as
    // the callback's user pointer, and 0 is the value libcurl expects back from a debug callback.
    EXPECT_EQ(onDebug(nullptr, c.type, data.empty() ? nullptr : data.data(), data.size(), &log), 0);

    EXPECT_EQ(log.messages(), c.logged);
    for (const auto& entry : log.entries()) {
        EXPECT_EQ(entry.level, cppmicroservices::logservice::SeverityLevel::LOG_DEBUG);
    }
}

const std::string body512(512, 'b');
// Also 512 bytes, but the last is a line feed. It is dropped before the size is taken, so the
// trace says 511.
const std::string body512lf = std::string(511, 'b') + "\n";

// One trailing line feed goes and no more: "Server: x\r\n" keeps its \r, and "two\n\n" keeps one
// \n. Body and SSL data appear only as a byte count. CURLINFO_END marks the end of the enum and is
// no kind of data, so it logs nothing, as does empty text.
INSTANTIATE_TEST_SUITE_P(
    TransferTrace, Trace,
    ::testing::Values(
        TraceCase{"Text",
                  CURLINFO_TEXT,
                  "Connected to 127.0.0.1\n",
                  {"Http Client <> Connected to 127.0.0.1"}},
        TraceCase{"HeaderIn",
                  CURLINFO_HEADER_IN,
                  "Server: x\r\n",
                  {"Http Client <= Header: Server: x\r"}},
        TraceCase{"HeaderOutKeepsInnerLineEnds",
                  CURLINFO_HEADER_OUT,
                  "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
                  {"Http Client => Header: GET / HTTP/1.1\r\nHost: h\r\n\r"}},
        TraceCase{"OnlyOneLineFeedRemoved", CURLINFO_TEXT, "two\n\n", {"Http Client <> two\n"}},
        TraceCase{"BodyIn", CURLINFO_DATA_IN, body512, {"Http Client <= Body: [512 bytes]"}},
        TraceCase{"BodyInEndingInLineFeed",
                  CURLINFO_DATA_IN,
                  body512lf,
                  {"Http Client <= Body: [511 bytes]"}},
        TraceCase{"BodyOut", CURLINFO_DATA_OUT, "abc", {"Http Client => Body: [3 bytes]"}},
        TraceCase{"SslIn", CURLINFO_SSL_DATA_IN, "\x16\x03\x01", {"Http Client <= SSL: [3 bytes]"}},
        TraceCase{"SslOut",
                  CURLINFO_SSL_DATA_OUT,
                  std::string(5, '\0'),
                  {"Http Client => SSL: [5 bytes]"}},
        TraceCase{"UnknownType", CURLINFO_END, "ignored", {}},
        TraceCase{"Empty", CURLINFO_TEXT, "", {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TransferTrace, AThrowingLogServiceIsIgnored) {
    testsupport::RecordingLogService log;
    log.setThrowOnLog(true);
    char text[] = "hello\n";
    // sizeof counts the closing NUL, so 7 - 1 = 6 bytes go in. The exception must stop inside
    // onDebug, whose usual caller is libcurl's C code, and the result stays 0.
    EXPECT_EQ(onDebug(nullptr, CURLINFO_TEXT, text, sizeof text - 1, &log), 0);
}

// A case with in equal to out states that the text is public and must pass unchanged.
struct RedactionCase {
    const char* name;
    std::string in;
    std::string out;
};

class Redaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(Redaction, SecretsAreReplacedAndEverythingElseKept) {
    EXPECT_EQ(redactSecrets(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    TransferTrace, Redaction,
    ::testing::Values(
        RedactionCase{
            "OutgoingHead",
            "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
            "proxy-authorization: Basic eDp5\r\nCookie: session=1\r\nAccept: */*\r\n\r\n",
            "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: [redacted]\r\n"
            "proxy-authorization: [redacted]\r\nCookie: [redacted]\r\nAccept: */*\r\n\r\n"},
        RedactionCase{"IncomingSetCookie", "Set-Cookie: id=42; HttpOnly\r",
                      "Set-Cookie: [redacted]\r"},
        RedactionCase{"FoldedSecretLine",
                      "Cookie: a=1\r\n  b=2\r\n\tc=3\r\nAccept: x\r\n  folded-but-public\r\n",
                      "Cookie: [redacted]\r\n [redacted]\r\n\t[redacted]\r\nAccept: x\r\n  "
                      "folded-but-public\r\n"},
        RedactionCase{"IndentedRemarkCarryingAHeader", "  h2h3 [cookie: sid=1]\r\n\tCookie: x",
                      "  h2h3 [cookie: [redacted]]\r\n\tCookie: [redacted]"},
        RedactionCase{"HeaderNamedLikeASecretPrefix", "Authorization-Hint: visible",
                      "Authorization-Hint: visible"},
        RedactionCase{"UrlPassword", "Issue another request to this URL: 'http://bob:s3cret@h/p'",
                      "Issue another request to this URL: 'http://bob:***@h/p'"},
        RedactionCase{"UrlWithoutPassword", "http://bob@h/p and https://h:8443/x",
                      "http://bob@h/p and https://h:8443/x"},
        // libcurl's own remarks that carry a header: each request header over HTTP/2 (also
        // cut short at libcurl's remark length, or with a bracket in the value), the stream
        // form, and the cookie engine's record of a cookie it stored.
        RedactionCase{"Http2RequestHeaderRemark", "h2h3 [authorization: Bearer TOPSECRET]",
                      "h2h3 [authorization: [redacted]]"},
        RedactionCase{"Http2CookieRemarkWithBracket", "h2h3 [cookie: sid=a]b]",
                      "h2h3 [cookie: [redacted]]"},
        RedactionCase{"Http2RemarkCutShort", "h2h3 [cookie: sid=aaaaaaaa",
                      "h2h3 [cookie: [redacted]"},
        RedactionCase{"Http2StreamRemark", "[HTTP/2] [1] [Proxy-Authorization: Basic eDp5]",
                      "[HTTP/2] [1] [Proxy-Authorization: [redacted]]"},
        // libcurl 8.x lists the request headers as "[HTTP/2] [<stream>] [name: value]".
        RedactionCase{"Http2StreamCookieRemark", "[HTTP/2] [13] [cookie: sid=a; b=[c]]",
                      "[HTTP/2] [13] [cookie: [redacted]]"},
        RedactionCase{"Http2StreamRemarkCutShort", "[HTTP/2] [3] [authorization: Bearer aaaa",
                      "[HTTP/2] [3] [authorization: [redacted]"},
        RedactionCase{"PublicHttp2Remark", "h2h3 [:authority: 127.0.0.1:8443]",
                      "h2h3 [:authority: 127.0.0.1:8443]"},
        RedactionCase{"StoredCookieRemark",
                      "Added cookie sid=\"s3cr\"et\" for domain h, path /, expire 0",
                      "Added cookie sid=\"[redacted]\" for domain h, path /, expire 0"},
        RedactionCase{"ReplacedCookieRemark", "Replaced cookie sid=\"abc",
                      "Replaced cookie sid=\"[redacted]\""},
        RedactionCase{"BlankBeforeTheColon", "Cookie : sid=1\r\nauthorization\t:x",
                      "Cookie : [redacted]\r\nauthorization\t: [redacted]"},
        RedactionCase{"TunnelRequest",
                      "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nProxy-Authorization: Basic "
                      "eDp5\r\n\r\n",
                      "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nProxy-Authorization: "
                      "[redacted]\r\n\r\n"},
        RedactionCase{"ProxyWithoutScheme",
                      "Uses proxy env variable http_proxy == 'bob:pw@proxy:3128'",
                      "Uses proxy env variable http_proxy == 'bob:***@proxy:3128'"},
        RedactionCase{"PasswordWithAt", "'http://bob:p@ss@h/x' http://[::1]:80/",
                      "'http://bob:***@h/x' http://[::1]:80/"},
        RedactionCase{"PasswordWithQuoteAndBrackets", "URL: 'http://bob:a'(b)@[::1]:80'",
                      "URL: 'http://bob:***@[::1]:80'"},
        RedactionCase{"StoredCookieValueNamingAHeader",
                      "Added cookie sid=\"s3cret cookie: x\" for domain h, path /, expire 0",
                      "Added cookie sid=\"[redacted]\" for domain h, path /, expire 0"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TransferTrace, AFoldedIncomingSecretStaysRedactedAcrossCalls) {
    testsupport::RecordingLogService log;
    // Only the addresses of these ints matter, as two distinct transfer handles; neither is a real
    // curl handle.
    int handleA = 0;
    int handleB = 0;
    auto in = [&log](void* handle, std::string line) {
        onDebug(static_cast<CURL*>(handle), CURLINFO_HEADER_IN, line.data(), line.size(), &log);
    };
    in(&handleA, "Set-Cookie: id=1\r\n");
    in(&handleB, "X-Other: visible\r\n");  // another transfer on the same thread in between
    // The fold carries no header name, so it can be recognised only by what the same handle
    // received before: Set-Cookie. Handle B's line in between must neither clear nor take over
    // that state.
    in(&handleA, " continued-secret\r\n");
    in(&handleB, " continued-public\r\n");
    // A new header ends the secret one, so the fold after it is shown in full.
    in(&handleA, "Server: x\r\n");
    in(&handleA, " not-a-secret\r\n");
    EXPECT_THAT(log.messages(), ElementsAre("Http Client <= Header: Set-Cookie: [redacted]\r",
                                            "Http Client <= Header: X-Other: visible\r",
                                            "Http Client <= Header:  [redacted]\r",
                                            "Http Client <= Header:  continued-public\r",
                                            "Http Client <= Header: Server: x\r",
                                            "Http Client <= Header:  not-a-secret\r"));
}

// A request head that went out in parts is traced in parts, cut anywhere: inside a secret's
// value, between its name and value, or inside its name.
TEST(TransferTrace, ARequestHeadTracedInPartsKeepsItsSecrets) {
    const std::string head =
        "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer TOPSECRET\r\nAccept: */*\r\n"
        "cookie: sid=CRUMBS\r\n\r\n";
    // Each cut from 1 to size - 1 leaves both parts non-empty; an empty part would log nothing and
    // break the count of two messages below. A cut inside a name, such as "Autho" and "rization:
    // Bearer TOPSECRET", leaves neither part recognisable as a secret header by itself, so the
    // second call depends on what the first one saw.
    for (std::size_t cut = 1; cut < head.size(); ++cut) {
        testsupport::RecordingLogService log;
        int handle = 0;
        std::string first = head.substr(0, cut);
        std::string second = head.substr(cut);
        onDebug(reinterpret_cast<CURL*>(&handle), CURLINFO_HEADER_OUT, first.data(), first.size(),
                &log);
        onDebug(reinterpret_cast<CURL*>(&handle), CURLINFO_HEADER_OUT, second.data(), second.size(),
                &log);
        // Each line drops the line feed that ended its piece.
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 2u);
        const std::size_t prefix = std::string("Http Client => Header: ").size();
        // Puts the head together again as logged. With cut 16 the first part is "GET /
        // HTTP/1.1\r\n"; its line feed was dropped in the log and is added back, or a line ending
        // exactly at the cut would fail the checks for whole lines below. The line feed lost at
        // the end of the second part is not needed.
        const std::string shown = messages[0].substr(prefix) + (first.back() == '\n' ? "\n" : "") +
                                  messages[1].substr(prefix);
        SCOPED_TRACE("cut at " + std::to_string(cut) + ": " + shown);
        // The halves are searched for as well: a marker written between the two parts would split
        // a leaked TOPSECRET, and the search for the whole word would miss it.
        for (const char* secret : {"TOPSECRET", "CRUMBS", "TOP", "SECRET", "CRU", "MBS"}) {
            EXPECT_THAT(shown, Not(HasSubstr(secret)));
        }
        // Accept stands right after the Authorization line and Host right before it, so hiding too
        // much on either side fails here.
        EXPECT_THAT(shown, HasSubstr("Accept: */*\r\n"));
        EXPECT_THAT(shown, HasSubstr("Host: h\r\n"));
    }
}

TEST(TransferTrace, RedactsTheLoggedHeaders) {
    testsupport::RecordingLogService log;
    std::string head = "GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n";
    onDebug(nullptr, CURLINFO_HEADER_OUT, head.data(), head.size(), &log);
    // The head ends in two line ends and only the last line feed goes, hence the closing \r\n\r.
    // This shows that onDebug passes header data through the redaction, which the Redaction cases
    // call directly.
    EXPECT_THAT(
        log.messages(),
        ElementsAre("Http Client => Header: GET / HTTP/1.1\r\nAuthorization: [redacted]\r\n\r"));
}

}  // namespace
