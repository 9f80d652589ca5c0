// Strict-Transport-Security values and host names, read as libcurl's HSTS engine reads them.
#include "curl/transfer/StrictTransportSecurity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using foundation::httpclient_core::curl::hstsHostName;
using foundation::httpclient_core::curl::parseStrictTransportSecurity;

struct HeaderCase {
    const char* value;
    std::optional<std::int64_t> maxAge;  // nothing: skipped as illegal
    bool includeSubDomains;
};

TEST(StrictTransportSecurity, ValuesAreReadAsLibcurlReadsThem) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const HeaderCase cases[] = {
        {"max-age=31536000", 31536000, false},
        {" max-age = 60 ;includeSubDomains ", 60, true},
        {"MAX-AGE=\"60\"; INCLUDESUBDOMAINS", 60, true},
        {"foo=bar; max-age=5; preload", 5, false},
        {"max-age=5;;", 5, false},
        {"max-age=0", 0, false},
        {"max-age=99999999999999999999999", largest, false},
        {"max-age=10abc", 10, false},
        {"", std::nullopt, false},
        {"includeSubDomains", std::nullopt, false},
        {"max-age", std::nullopt, false},
        {"max-age=", std::nullopt, false},
        {"max-age=-1", std::nullopt, false},
        {"max-age=abc", std::nullopt, false},
        {"max-age=\"60", std::nullopt, false},
        {"max-age=1; max-age=2", std::nullopt, false},
        {"max-age=1; includeSubDomains; includeSubDomains", std::nullopt, false},
    };
    for (const HeaderCase& c : cases) {
        const auto policy = parseStrictTransportSecurity(c.value);
        ASSERT_EQ(policy.has_value(), c.maxAge.has_value()) << c.value;
        if (policy) {
            EXPECT_EQ(policy->maxAge, *c.maxAge) << c.value;
            EXPECT_EQ(policy->includeSubDomains, c.includeSubDomains) << c.value;
        }
    }
}

// A policy is kept under the name libcurl's engine looks up: no address (RFC 6797 8.1.1).
TEST(StrictTransportSecurity, HostNamesInTheFormThePolicyIsKeptUnder) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Example.ORG", std::string("example.org")},
        {"example.org.", std::string("example.org")},
        {"localhost", std::string("localhost")},
        {"127.0.0.1", std::nullopt},
        {"::1", std::nullopt},
        {"[::1]", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& [host, name] : cases) {
        EXPECT_EQ(hstsHostName(host), name) << host;
    }
    EXPECT_TRUE(hstsHostName(std::string(256, 'a')).has_value());
    EXPECT_FALSE(hstsHostName(std::string(257, 'a')).has_value());
}

}  // namespace
