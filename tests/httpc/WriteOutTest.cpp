#include "httpc/WriteOut.hpp"

#include <gtest/gtest.h>

namespace {

using httpc::expandWriteOut;
using httpc::TransferResult;

TransferResult sampleResult() {
    TransferResult r;
    r.url = "http://127.0.0.1/start";
    r.effectiveUrl = "http://127.0.0.1/end";
    r.method = "GET";
    r.httpCode = 200;
    r.numRedirects = 2;
    r.contentType = "text/plain";
    r.fileName = "out.bin";
    r.sizeDownload = 1234;
    r.timeTotalSeconds = 0.5;
    return r;
}

struct WriteOutCase {
    std::string name;
    std::string format;
    std::string out;
    std::string err;
};

class WriteOutTest : public testing::TestWithParam<WriteOutCase> {};

TEST_P(WriteOutTest, Expands) {
    const auto text = expandWriteOut(GetParam().format, sampleResult());
    EXPECT_EQ(text.out, GetParam().out);
    EXPECT_EQ(text.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    WriteOut, WriteOutTest,
    testing::Values(
        WriteOutCase{"Variables",
                     "%{http_code} %{response_code} %{num_redirects} %{url_effective} %{url}",
                     "200 200 2 http://127.0.0.1/end http://127.0.0.1/start", ""},
        WriteOutCase{"MoreVariables",
                     "%{method} %{content_type} %{filename_effective} %{size_download} "
                     "%{time_total} %{exitcode}",
                     "GET text/plain out.bin 1234 0.500000 0", ""},
        WriteOutCase{"Escapes", "a\\nb\\tc\\rd\\\\e\\x", "a\nb\tc\rd\\e\\x", ""},
        WriteOutCase{"Percent", "100%% %x %", "100% %x %", ""},
        WriteOutCase{"UnclosedVariableIsLiteral", "x %{http_code", "x %{http_code", ""},
        WriteOutCase{"UnknownVariableWarns", "[%{nonsense}]", "[]",
                     "httpc: unknown --write-out variable: 'nonsense'\n"},
        WriteOutCase{"StreamSwitch", "a%{stderr}b\\n%{stdout}c", "ac", "b\n"}),
    [](const testing::TestParamInfo<WriteOutCase>& info) { return info.param.name; });

TEST(WriteOut, HttpCodeWithoutResponseIsThreeZeros) {
    TransferResult failed;
    failed.exitCode = 7;
    failed.errorMessage = "Couldn't connect to server";
    EXPECT_EQ(expandWriteOut("%{http_code} %{exitcode} %{errormsg}", failed).out,
              "000 7 Couldn't connect to server");
}

}  // namespace
