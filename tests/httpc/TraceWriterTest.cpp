// curl's trace formats, byte for byte, and --connect-to values as libcurl reads them.
#include "httpc/cli/ConnectTo.hpp"
#include "httpc/output/ExitCodes.hpp"
#include "httpc/output/TraceWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <testsupport/TempDirectory.hpp>

#include <fstream>
#include <iterator>
#include <regex>

namespace {

using foundation::httpclient_core::ConnectToRule;
using foundation::httpclient_core::TraceKind;
using httpc::formatTrace;
using httpc::Options;

constexpr auto ascii = Options::Trace::Kind::Ascii;
constexpr auto binary = Options::Trace::Kind::Binary;

TEST(TraceFormat, RemarksAreInfoLinesAsTheyCame) {
    EXPECT_EQ(formatTrace(ascii, TraceKind::Text, "Connected to h\n", ""),
              "== Info: Connected to h\n");
    EXPECT_EQ(formatTrace(binary, TraceKind::Text, "Connected to h\n", "12:00:00.000001 "),
              "12:00:00.000001 == Info: Connected to h\n");
}

TEST(TraceFormat, AsciiBreaksLinesAtCrLfAndEvery64Bytes) {
    const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    EXPECT_EQ(formatTrace(ascii, TraceKind::HeaderOut, head, ""),
              "=> Send header, 27 bytes (0x1b)\n"
              "0000: GET / HTTP/1.1\n"
              "0010: Host: h\n"
              "0019: \n");
    const std::string body(70, 'x');
    EXPECT_EQ(formatTrace(ascii, TraceKind::DataIn, body + "\n\x01", ""),
              "<= Recv data, 72 bytes (0x48)\n"
              "0000: " +
                  std::string(64, 'x') +
                  "\n"
                  "0040: xxxxxx..\n");
}

TEST(TraceFormat, HexDumpsSixteenBytesALine) {
    EXPECT_EQ(formatTrace(binary, TraceKind::HeaderIn, "HTTP/1.1 200 OK\r\n", ""),
              "<= Recv header, 17 bytes (0x11)\n"
              "0000: 48 54 54 50 2f 31 2e 31 20 32 30 30 20 4f 4b 0d HTTP/1.1 200 OK.\n"
              "0010: 0a                                              .\n");
    EXPECT_EQ(formatTrace(binary, TraceKind::TlsDataOut, std::string("\x16\x03", 2), ""),
              "=> Send SSL data, 2 bytes (0x2)\n"
              "0000: 16 03                                           ..\n");
    EXPECT_EQ(formatTrace(binary, TraceKind::DataOut, "", ""), "=> Send data, 0 bytes (0x0)\n");
}

TEST(TraceFormat, TheTimeIsTheTimeOfDay) {
    EXPECT_TRUE(std::regex_match(httpc::traceTimePrefix(),
                                 std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{6} ")));
}

TEST(TraceWriter, WritesTheFileFromTheStartAndKeepsItOpen) {
    testsupport::TempDirectory directory("httpc-trace");
    const auto path = directory.write("trace", "an older trace\n");
    std::string warning;
    auto writer = httpc::TraceWriter::open({ascii, path.string()}, false,
                                           fl::filesystem::Waiting::bounded(), warning);
    EXPECT_EQ(warning, "");
    const auto observer = writer->observer();
    writer.reset();  // the observer keeps it
    observer(TraceKind::Text, "one\n");
    observer(TraceKind::HeaderIn, "X: y\r\n");
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "== Info: one\n<= Recv header, 6 bytes (0x6)\n0000: X: y\n");
}

TEST(TraceWriter, AFileThatCannotBeOpenedWarns) {
    testsupport::TempDirectory directory("httpc-trace");
    std::string warning;
    const auto writer =
        httpc::TraceWriter::open({ascii, (directory.path() / "no/such/dir").string()}, false,
                                 fl::filesystem::Waiting::bounded(), warning);
    EXPECT_THAT(warning, testing::HasSubstr("Failed to create/open output"));
}

struct ConnectToCase {
    const char* text;
    ConnectToRule rule;
};

class ConnectToRules : public testing::TestWithParam<ConnectToCase> {};

TEST_P(ConnectToRules, AsLibcurlReadsThem) {
    EXPECT_EQ(httpc::connectToRule(GetParam().text), GetParam().rule);
}

INSTANTIATE_TEST_SUITE_P(ConnectTo, ConnectToRules,
                         testing::Values(ConnectToCase{"a.example:80:b.example:8080",
                                                       {"a.example", 80, "b.example", 8080}},
                                         ConnectToCase{"::127.0.0.1:9", {"", 0, "127.0.0.1", 9}},
                                         ConnectToCase{"foo::bar:", {"foo", 0, "bar", 0}},
                                         ConnectToCase{":123::456", {"", 123, "", 456}},
                                         ConnectToCase{"[fc00::1]:8082:[::1]:80",
                                                       {"fc00::1", 8082, "::1", 80}},
                                         ConnectToCase{":::", {"", 0, "", 0}}));

TEST(ConnectTo, AValueLibcurlCannotReadIsItsCode49) {
    for (const char* text : {"::example.com:example.com", "a:b:c:d", "a:80", "[::1:80:b:1",
                             "a:0:b:1", "a:65536:b:1", "nothing"}) {
        try {
            httpc::connectToRule(text);
            ADD_FAILURE() << text << " accepted";
        } catch (const httpc::TransferError& e) {
            EXPECT_EQ(e.exitCode(), 49) << text;
        }
    }
}

}  // namespace
