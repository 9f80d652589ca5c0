#include <foundation/httpclient_core/FailureCode.hpp>
#include <foundation/httpclient_core/HttpExceptions.hpp>
#include <foundation/httpclient_core/curl/CurlExceptions.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using foundation::httpclient_core::curlCodeInMessage;
using foundation::httpclient_core::FailureCode;
using foundation::httpclient_core::failureCodeOf;
using Family = FailureCode::Family;

// tailOffset in the expected code is the index of the opening bracket, counted from zero: in "Out
// of memory. (CURLMcode=3)" the text before the bracket is 15 characters long, so the offset is
// 15.
struct CodeCase {
    std::string message;
    // Empty: the message names no code.
    std::optional<FailureCode> code;
};

// GoogleTest finds this by argument-dependent lookup and prints the message in failure output
// instead of the raw bytes of the struct.
void PrintTo(const CodeCase& c, std::ostream* out) {
    *out << '"' << c.message << '"';
}

class FailureCodeOfMessage : public testing::TestWithParam<CodeCase> {};

TEST_P(FailureCodeOfMessage, ReadsOnlyAWellFormedTail) {
    const auto& expected = GetParam().code;
    const auto code = failureCodeOf(GetParam().message);
    // Fatal on purpose: past this point code is dereferenced whenever expected holds a value, so
    // both must agree on being present.
    ASSERT_EQ(code.has_value(), expected.has_value());
    if (expected) {
        EXPECT_EQ(code->family, expected->family);
        EXPECT_EQ(code->value, expected->value);
        EXPECT_EQ(code->tailOffset, expected->tailOffset);
    }
    // curlCodeInMessage answers for the Easy family alone. A Multi or Share row such as
    // "(CURLMcode=3)" must give it nullopt even though failureCodeOf succeeds.
    const bool easy = expected && expected->family == Family::Easy;
    EXPECT_EQ(curlCodeInMessage(GetParam().message),
              easy ? std::optional<int>(expected->value) : std::nullopt);
}

// The int minimum is spelled -2147483647 - 1 because 2147483648 by itself does not fit an int. The
// rows one step beyond either limit expect nullopt, so an overflowing number is rejected rather
// than wrapped or clamped.
INSTANTIATE_TEST_SUITE_P(
    Messages, FailureCodeOfMessage,
    testing::Values(
        // The client's forms, with and without a detail, of each family.
        CodeCase{"Couldn't connect to server. Connection refused. (CURLcode=7)",
                 FailureCode{Family::Easy, 7, 48}},
        CodeCase{"SSL connect error. . (CURLcode=35)", FailureCode{Family::Easy, 35, 21}},
        CodeCase{"Out of memory. (CURLMcode=3)", FailureCode{Family::Multi, 3, 15}},
        CodeCase{"Unknown share option. (CURLSHcode=1)", FailureCode{Family::Share, 1, 22}},
        CodeCase{"(CURLcode=0)", FailureCode{Family::Easy, 0, 0}},
        // Signed decimal, as the form says, up to int's limits.
        CodeCase{"x (CURLcode=-1)", FailureCode{Family::Easy, -1, 2}},
        CodeCase{"x (CURLMcode=-1)", FailureCode{Family::Multi, -1, 2}},
        CodeCase{"x (CURLcode=2147483647)", FailureCode{Family::Easy, 2147483647, 2}},
        CodeCase{"x (CURLcode=-2147483648)", FailureCode{Family::Easy, -2147483647 - 1, 2}},
        // An earlier tail does not count: only the last one, at the very end.
        CodeCase{"(CURLcode=6) then (CURLcode=7)", FailureCode{Family::Easy, 7, 18}},
        // Not a code.
        CodeCase{"", std::nullopt}, CodeCase{"no code here", std::nullopt},
        CodeCase{"x (CURLcode=35) and more", std::nullopt},
        CodeCase{"x (CURLcode=35)\n", std::nullopt}, CodeCase{"x (CURLcode=35", std::nullopt},
        CodeCase{"x (CURLcode=)", std::nullopt}, CodeCase{"x (CURLcode=-)", std::nullopt},
        CodeCase{"x (CURLcode=3a)", std::nullopt}, CodeCase{"x (CURLcode=+3)", std::nullopt},
        CodeCase{"x (CURLcode= 3)", std::nullopt}, CodeCase{"x (CURLcode=3 )", std::nullopt},
        CodeCase{"x (CURLcode=--3)", std::nullopt}, CodeCase{"x (CURLcode=(3))", std::nullopt},
        CodeCase{"x (curlcode=3)", std::nullopt}, CodeCase{"x (CURLXcode=3)", std::nullopt},
        CodeCase{"x CURLcode=3)", std::nullopt}, CodeCase{"x (CURLcode=2147483648)", std::nullopt},
        CodeCase{"x (CURLcode=-2147483649)", std::nullopt},
        CodeCase{"x (CURLcode=99999999999999999999999)", std::nullopt}));

// A failure is read through its message, or for a time-out through its detail: its message is
// fixed.
TEST(FailureCodeOfException, ReadsTheMessageOrATimeOutsDetail) {
    using foundation::httpclient_core::HttpRequestCancelledException;
    using foundation::httpclient_core::HttpRequestTimeoutException;
    using foundation::httpclient_core::curl::CurlRuntimeException;
    const auto valueOf = [](const std::exception& e) -> std::optional<int> {
        const auto code = failureCodeOf(e);
        return code ? std::optional<int>(code->value) : std::nullopt;
    };
    EXPECT_EQ(valueOf(HttpRequestTimeoutException("Timeout was reached. x. (CURLcode=28)")), 28);
    EXPECT_EQ(valueOf(HttpRequestTimeoutException()), std::nullopt);
    EXPECT_EQ(valueOf(HttpRequestCancelledException()), std::nullopt);
    EXPECT_EQ(valueOf(CurlRuntimeException(CURLE_COULDNT_CONNECT, "refused")), 7);
    EXPECT_EQ(valueOf(std::runtime_error("x (CURLcode=6)")), 6);
    EXPECT_EQ(valueOf(std::runtime_error("HTTP request timed out")), std::nullopt);
}

}  // namespace
