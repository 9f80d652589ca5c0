#include "httpc/output/WriteOut.hpp"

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
    r.contentType = std::string("text/plain");
    r.fileName = "out.bin";
    r.sizeDownload = 1234;
    r.timeTotalSeconds = 0.5;
    r.headers = {{"Content-Type", "text/plain"}, {"Vary", "a"}, {"vary", "b"}};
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
        WriteOutCase{"HeaderOfTheResponseJoinedAndCaseBlind",
                     "[%header{VARY}][%header{none}][%header{vary", "[a, b][][%header{vary", ""},
        WriteOutCase{"HeaderJsonByLowerCaseName", "%{header_json}",
                     "{\"content-type\":[\"text/plain\"],\n\"vary\":[\"a\",\"b\"]\n}", ""},
        WriteOutCase{"OnErrorEndsASuccessfulTransfersText", "a%{onerror}b", "a", ""},
        WriteOutCase{"StreamSwitch", "a%{stderr}b\\n%{stdout}c", "ac", "b\n"}),
    [](const testing::TestParamInfo<WriteOutCase>& test) { return test.param.name; });

TEST(WriteOut, HttpCodeWithoutResponseIsThreeZeros) {
    TransferResult failed;
    failed.exitCode = 7;
    failed.errorMessage = "Couldn't connect to server";
    EXPECT_EQ(expandWriteOut("%{http_code} %{exitcode} %{errormsg}", failed).out,
              "000 7 Couldn't connect to server");
}

TEST(WriteOut, OnErrorGoesOnAfterAFailure) {
    TransferResult failed;
    failed.exitCode = 7;
    EXPECT_EQ(expandWriteOut("a%{onerror}b%{exitcode}", failed).out, "ab7");
}

TEST(WriteOut, JsonEscapesAndNulls) {
    TransferResult r = sampleResult();
    r.errorMessage = "a \"quoted\"\\ line\n\x01";
    r.fileName.clear();
    const std::string json = expandWriteOut("%{json}", r).out;
    EXPECT_NE(json.find("\"errormsg\":\"a \\\"quoted\\\"\\\\ line\\n\\u0001\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"filename_effective\":null,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"redirect_url\":null,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"http_code\":200,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"time_total\":0.500000,"), std::string::npos) << json;
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
}

}  // namespace
