#pragma once

#include <testsupport/NginxFixture.hpp>

#include <gtest/gtest.h>

namespace testsupport {

/// A test suite that shares one nginx among its tests: started before the first test, stopped
/// after the last, and every test skipped where nginx is not installed. A suite names itself
/// (Suite) so that each suite has its own server; it may declare
/// `static NginxFixture::Options nginxOptions()` for a server of its own kind.
template <class Suite, class Base = ::testing::Test>
class NginxSuite : public Base {
public:
    static NginxFixture::Options nginxOptions() { return NginxFixture::Options(); }

protected:
    static void SetUpTestSuite() {
        if (NginxFixture::available()) {
            nginx = new NginxFixture(Suite::nginxOptions());
        }
    }
    static void TearDownTestSuite() {
        delete nginx;
        nginx = nullptr;
    }
    void SetUp() override {
        if (nginx == nullptr) {
            GTEST_SKIP() << "nginx is not installed";
        }
    }

    static inline NginxFixture* nginx = nullptr;
};

}  // namespace testsupport
