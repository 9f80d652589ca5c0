#include "curl/common/CurlErrors.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"

#include <testsupport/UnusedPort.hpp>

#include <gtest/gtest.h>

namespace {

using namespace foundation::httpclient_core;
using namespace foundation::httpclient_core::curl;

TEST(CurlErrors, MessageOfACurlCodeWithAndWithoutDetail) {
    const std::string text = curl_easy_strerror(CURLE_COULDNT_CONNECT);
    EXPECT_STREQ(CurlRuntimeException(CURLE_COULDNT_CONNECT, "Connection refused").what(),
                 (text + ". Connection refused. (CURLcode=7)").c_str());
    // An empty detail keeps its own full stop, which gives ". . (" instead of a shorter form.
    EXPECT_STREQ(CurlRuntimeException(CURLE_COULDNT_CONNECT, "").what(),
                 (text + ". . (CURLcode=7)").c_str());
    EXPECT_STREQ(
        CurlLogicException(CURLE_BAD_FUNCTION_ARGUMENT, "x").what(),
        (std::string(curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT)) + ". x. (CURLcode=43)")
            .c_str());
}

TEST(CurlErrors, MessageOfAMultiCode) {
    EXPECT_STREQ(
        CurlRuntimeException(CURLM_OUT_OF_MEMORY).what(),
        (std::string(curl_multi_strerror(CURLM_OUT_OF_MEMORY)) + ". (CURLMcode=3)").c_str());
}

TEST(CurlErrors, MessageOfAShareCode) {
    EXPECT_STREQ(
        CurlRuntimeException(CURLSHE_BAD_OPTION).what(),
        (std::string(curl_share_strerror(CURLSHE_BAD_OPTION)) + ". (CURLSHcode=1)").c_str());
}

TEST(CurlErrors, AFailureIsAnHttpRequestFailedException) {
    try {
        throw CurlRuntimeException(CURLE_SSL_CONNECT_ERROR, "handshake");
    } catch (const HttpRequestFailedException& e) {
        EXPECT_EQ(curlCodeOf(e), 35);
    }
    EXPECT_EQ(curlCodeOf(std::runtime_error("no code here")), std::nullopt);
    // A multi code is not a CURLcode: CURLM_BAD_HANDLE is 1, and returning it would pass for easy
    // code 1.
    EXPECT_EQ(curlCodeOf(CurlRuntimeException(CURLM_BAD_HANDLE)), std::nullopt);
}

// The messages made here and the parser of the platform agree on the form.
TEST(CurlErrors, EachFamilyReadsBackItsCode) {
    using Family = FailureCode::Family;
    const struct {
        std::string message;
        Family family;
        int value;
    } cases[] = {
        {CurlRuntimeException(CURLE_COULDNT_CONNECT, "refused").what(), Family::Easy, 7},
        {CurlRuntimeException(CURLE_COULDNT_CONNECT, "").what(), Family::Easy, 7},
        {CurlLogicException(CURLE_BAD_FUNCTION_ARGUMENT, "x").what(), Family::Easy, 43},
        {CurlRuntimeException(CURLM_BAD_HANDLE).what(), Family::Multi, 1},
        {CurlRuntimeException(CURLSHE_BAD_OPTION).what(), Family::Share, 1},
    };
    for (const auto& c : cases) {
        const auto code = failureCodeOf(c.message);
        ASSERT_TRUE(code.has_value()) << c.message;
        EXPECT_EQ(code->family, c.family) << c.message;
        EXPECT_EQ(code->value, c.value) << c.message;
        EXPECT_EQ(c.message.substr(code->tailOffset), c.message.substr(c.message.rfind(". (") + 2))
            << c.message;
    }
}

TEST(CurlErrors, ThrowIfFailedCarriesTheErrorBufferText) {
    CurlEasyHandle handle;
    EXPECT_NO_THROW(throwIfFailed(handle, CURLE_OK));
    // A refused connection leaves its explanation in the error buffer.
    testsupport::UnusedPort refusing;
    curl_easy_setopt(handle.get(), CURLOPT_URL, refusing.url().c_str());
    const CURLcode code = curl_easy_perform(handle.get());
    ASSERT_NE(code, CURLE_OK);
    // Read before the throw, so the expected message is built from the text the handle held when
    // the transfer failed.
    const std::string detail = handle.errorText();
    ASSERT_FALSE(detail.empty());
    try {
        throwIfFailed(handle, code);
        FAIL() << "expected a failure";
    } catch (const CurlRuntimeException& e) {
        EXPECT_EQ(std::string(e.what()), curlErrorMessage(code, detail));
    }
}

}  // namespace
