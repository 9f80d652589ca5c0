/*
 * Gives the tests a running framework and the two services that the greeter component depends on.
 * SetUp starts the test bundle but registers neither service, so each test decides when the
 * component becomes available. The probe keeps events in order for sequence checks and totals for
 * balance checks, both behind one mutex because components may report from several threads.
 */
#ifndef FRAMEWORK_TEST_FRAMEWORKFIXTURE_HPP
#define FRAMEWORK_TEST_FRAMEWORKFIXTURE_HPP

#include <framework_test/Greeter.hpp>
#include <framework_test/Probe.hpp>

#include <cppmicroservices/ServiceObjects.h>
#include <cppmicroservices/logservice/LogService.hpp>

#include <testsupport/FrameworkHostFixture.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    // Empties the event list but leaves the totals alone, so Count still covers the whole test.
    std::vector<std::string> TakeEvents() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(events_, {});
    }
    int Count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        // A lookup with find leaves the map unchanged, and an event that was never recorded counts
        // as 0.
        const auto it = counts_.find(event);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::map<std::string, int> counts_;
};

// Satisfies the log reference and discards the entries; the greeter only asks whether a log is
// bound.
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
class FrameworkFixture : public testsupport::FrameworkHostFixture {
protected:
    void SetUp() override {
        // Leaves SetUp if the installation failed, so Start is not reached without a bundle.
        ASSERT_NO_FATAL_FAILURE(StartFrameworkAndInstall(FRAMEWORK_TEST_BUNDLE));
        bundle_.Start();
    }

    // Satisfies both references at once; tests that look at partial satisfaction assign the two
    // members themselves.
    void RegisterReferences() {
        probeRegistration_ = context_.RegisterService<Probe>(probe_);
        logRegistration_ = context_.RegisterService<cppmicroservices::logservice::LogService>(log_);
    }

    std::shared_ptr<RecordingProbe> probe_ = std::make_shared<RecordingProbe>();
    std::shared_ptr<NullLog> log_ = std::make_shared<NullLog>();
    cppmicroservices::ServiceRegistration<Probe> probeRegistration_;
    cppmicroservices::ServiceRegistration<cppmicroservices::logservice::LogService>
        logRegistration_;
};

}  // namespace framework_test

#endif
