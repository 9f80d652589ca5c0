#include "httpc/output/ExitCodes.hpp"

#include <foundation/httpclient_core/HttpExceptions.hpp>

#include <gtest/gtest.h>

namespace {

using namespace foundation::httpclient_core;
using httpc::describeFailure;
using httpc::exitCodeFor;

struct ExitCase {
    // Becomes the test's name suffix, so it must be unique and use only characters GoogleTest
    // accepts there.
    std::string name;
    // Type-erased so that unrelated exception types fit one table; null stands for success.
    std::exception_ptr failure;
    int code;
    std::string description;
};

// The message must carry its own "(CURLcode=N)" tail, as the number is passed in no other way.
std::exception_ptr requestFailed(const std::string& message) {
    return std::make_exception_ptr(HttpRequestFailedException(message));
}

class ExitCodesTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodesTest, MapsFailure) {
    // A mismatch here doesn't stop the description check below.
    EXPECT_EQ(exitCodeFor(GetParam().failure), GetParam().code);
    EXPECT_EQ(describeFailure(GetParam().failure), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, ExitCodesTest,
    testing::Values(
        ExitCase{"Success", nullptr, 0, ""},
        ExitCase{"CurlCodeWithDetail",
                 requestFailed("Couldn't connect to server. Failed to connect to 127.0.0.1 port 1. "
                               "(CURLcode=7)"),
                 7, "Couldn't connect to server. Failed to connect to 127.0.0.1 port 1"},
        ExitCase{
            "CurlCodeWithoutDetail",
            requestFailed("SSL peer certificate or SSH remote key was not OK. . (CURLcode=60)"), 60,
            "SSL peer certificate or SSH remote key was not OK"},
        ExitCase{"Timeout", std::make_exception_ptr(HttpRequestTimeoutException()), 28,
                 "HTTP request timed out"},
        ExitCase{"TimeoutWithDetail",
                 std::make_exception_ptr(HttpRequestTimeoutException(
                     "Timeout was reached. Operation timed out after 100 milliseconds with 0 bytes "
                     "received. (CURLcode=28)")),
                 28,
                 "Timeout was reached. Operation timed out after 100 milliseconds with 0 bytes "
                 "received"},
        ExitCase{"CancelledWithoutSignal", std::make_exception_ptr(HttpRequestCancelledException()),
                 42, "HTTP request cancelled"},
        ExitCase{"OwnFailure", std::make_exception_ptr(httpc::TransferError(26, "no such file")),
                 26, "no such file"},
        ExitCase{"MultiCodeIsNoExitCode", requestFailed("bad. (CURLMcode=3)"), 2,
                 "bad. (CURLMcode=3)"},
        // Only a well-formed tail at the very end is a code, and only a positive one an exit
        // code.
        ExitCase{"CodeNotAtTheEnd", requestFailed("x (CURLcode=35) and more"), 2,
                 "x (CURLcode=35) and more"},
        ExitCase{"CodeWithoutDigits", requestFailed("x (CURLcode=)"), 2, "x (CURLcode=)"},
        ExitCase{"CodeWithALetter", requestFailed("x (CURLcode=3a)"), 2, "x (CURLcode=3a)"},
        ExitCase{"NegativeCode", requestFailed("x. (CURLcode=-1)"), 2, "x"},
        ExitCase{"ShareCodeIsNoExitCode", requestFailed("bad. (CURLSHcode=1)"), 2,
                 "bad. (CURLSHcode=1)"},
        ExitCase{"AnythingElse", std::make_exception_ptr(std::runtime_error("odd")), 2, "odd"}),
    [](const testing::TestParamInfo<ExitCase>& test) { return test.param.name; });

}  // namespace
