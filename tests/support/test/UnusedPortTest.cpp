#include "testsupport/UnusedPort.hpp"

#include "CurlRequest.hpp"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

TEST(UnusedPort, ConnectingIsRefused) {
    UnusedPort unused;
    smoke::CurlRequest curl;

    EXPECT_EQ(curl.perform(unused.url("/nothing")).code, CURLE_COULDNT_CONNECT);
}

}  // namespace
}  // namespace testsupport
