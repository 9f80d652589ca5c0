#ifndef FRAMEWORK_TEST_FRAMEWORKFIXTURE_HPP
#define FRAMEWORK_TEST_FRAMEWORKFIXTURE_HPP

#include <framework_test/Greeter.hpp>
#include <framework_test/Probe.hpp>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceObjects.h>
#include <cppmicroservices/logservice/LogService.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framework_test {

/// Collects the life-cycle events the test bundle's components report.
class RecordingProbe final : public Probe {
public:
    void Record(const std::string& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        ++counts_[event];
    }
    std::vector<std::string> TakeEvents() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(events_, {});
    }
    int Count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = counts_.find(event);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::map<std::string, int> counts_;
};

class NullLog final : public cppmicroservices::logservice::LogService {
public:
    using SeverityLevel = cppmicroservices::logservice::SeverityLevel;
    void Log(SeverityLevel, const std::string&) override {}
    void Log(SeverityLevel, const std::string&, const std::exception_ptr) override {}
    void Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel,
             const std::string&) override {}
    void Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel, const std::string&,
             const std::exception_ptr) override {}
};

/// A started framework with the DS runtime bundle and the test bundle started, as a host sets
/// them up.
class FrameworkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        framework_.Start();
        context_ = framework_.GetBundleContext();
        for (auto& ds : context_.InstallBundles(HTTPCLIENT_DS_BUNDLE_PATH)) {
            ds.Start();
        }
        const auto bundles = context_.InstallBundles(FRAMEWORK_TEST_BUNDLE);
        ASSERT_EQ(bundles.size(), 1u);
        bundle_ = bundles.front();
        bundle_.Start();
    }

    void TearDown() override {
        framework_.Stop();
        framework_.WaitForStop(std::chrono::milliseconds::zero());
    }

    void RegisterReferences() {
        probeRegistration_ = context_.RegisterService<Probe>(probe_);
        logRegistration_ = context_.RegisterService<cppmicroservices::logservice::LogService>(log_);
    }

    cppmicroservices::Framework framework_ = cppmicroservices::FrameworkFactory().NewFramework();
    cppmicroservices::BundleContext context_;
    cppmicroservices::Bundle bundle_;
    std::shared_ptr<RecordingProbe> probe_ = std::make_shared<RecordingProbe>();
    std::shared_ptr<NullLog> log_ = std::make_shared<NullLog>();
    cppmicroservices::ServiceRegistration<Probe> probeRegistration_;
    cppmicroservices::ServiceRegistration<cppmicroservices::logservice::LogService>
        logRegistration_;
};

}  // namespace framework_test

#endif
