#pragma once

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace testsupport {

/// A framework started as a host starts it: the framework, every bundle of the DS runtime
/// (HTTPCLIENT_DS_BUNDLE_PATH, which code linking the framework sees), then the one bundle
/// under test, installed and left for the test to check and start. Stopped at TearDown.
/// A test that links the framework includes this header; tests/support does not link it.
class FrameworkHostFixture : public ::testing::Test {
protected:
    /// Starts the framework and the DS runtime and installs bundlePath as bundle_; fails the
    /// test fatally unless it holds exactly one bundle (call it in ASSERT_NO_FATAL_FAILURE).
    void StartFrameworkAndInstall(const std::string& bundlePath) {
        framework_.Start();
        context_ = framework_.GetBundleContext();
        for (auto& ds : context_.InstallBundles(HTTPCLIENT_DS_BUNDLE_PATH)) {
            ds.Start();
        }
        const auto bundles = context_.InstallBundles(bundlePath);
        ASSERT_EQ(bundles.size(), 1u);
        bundle_ = bundles.front();
    }

    void TearDown() override {
        framework_.Stop();
        framework_.WaitForStop(std::chrono::milliseconds::zero());
    }

    cppmicroservices::Framework framework_ = cppmicroservices::FrameworkFactory().NewFramework();
    cppmicroservices::BundleContext context_;
    cppmicroservices::Bundle bundle_;
};

}  // namespace testsupport
