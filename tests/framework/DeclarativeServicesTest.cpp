#include "FrameworkFixture.hpp"

#include <cppmicroservices/Constants.h>

#include <dlfcn.h>

namespace framework_test {
namespace {

using cppmicroservices::Bundle;
using cppmicroservices::FrameworkEvent;
using cppmicroservices::ServiceReference;
using cppmicroservices::logservice::LogService;
using ::testing::ElementsAre;

using DeclarativeServicesTest = FrameworkFixture;

TEST_F(DeclarativeServicesTest, InstallsTheBundlesOfTheEmbeddedSection) {
    EXPECT_EQ(bundle_.GetSymbolicName(), "framework_test_bundle");
    EXPECT_EQ(bundle_.GetLocation(), FRAMEWORK_TEST_BUNDLE);
    EXPECT_EQ(bundle_.GetState(), Bundle::STATE_ACTIVE);
    // Installing the same location again gives back the existing bundle, so the list below still
    // has three names.
    EXPECT_EQ(context_.InstallBundles(FRAMEWORK_TEST_BUNDLE).front(), bundle_);

    std::vector<std::string> names;
    for (const auto& b : context_.GetBundles()) {
        names.push_back(b.GetSymbolicName());
    }
    EXPECT_THAT(names,
                ElementsAre("system_bundle", "declarative_services", "framework_test_bundle"));
}

TEST_F(DeclarativeServicesTest, BundleExportsOnlyEntryPointsAndArchiveLabels) {
    // The unique_ptr closes the library on every exit, also when an ASSERT returns early, and
    // skips dlclose if dlopen gave null.
    std::unique_ptr<void, int (*)(void*)> library(
        dlopen(FRAMEWORK_TEST_BUNDLE, RTLD_LAZY | RTLD_LOCAL), &dlclose);
    ASSERT_TRUE(library);
    const auto symbol = [&](const char* name) { return dlsym(library.get(), name); };
    for (const char* name :
         {"NewInstance_framework_test_GreeterImpl", "DeleteInstance_framework_test_GreeterImpl",
          "NewInstance_framework_test_CounterImpl", "DeleteInstance_framework_test_CounterImpl",
          "_us_set_bundle_context_instance_framework_test_bundle"}) {
        EXPECT_NE(symbol(name), nullptr) << name;
    }
    // dlsym gives null for a name that is not exported: the setter has to be reachable from
    // outside, the getter must stay internal.
    EXPECT_EQ(symbol("_us_get_bundle_context_instance_framework_test_bundle"), nullptr);

    const auto* start = static_cast<const char*>(symbol("_binary_framework_test_bundle_zip_start"));
    const auto* end = static_cast<const char*>(symbol("_binary_framework_test_bundle_zip_end"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_NE(symbol("_binary_framework_test_bundle_zip_size"), nullptr);
    // The archive is raw bytes rather than a C string, so both sides are built with an explicit
    // length of 4.
    EXPECT_EQ(std::string(start, 4), std::string("PK\x03\x04", 4));
}

TEST_F(DeclarativeServicesTest, RegistersAComponentOnceEveryReferenceIsSatisfied) {
    // The counter depends on no service, so it is available as soon as the bundle has started.
    EXPECT_TRUE(context_.GetServiceReference<Counter>());
    EXPECT_EQ(context_.GetServiceReferences<Counter>().size(), 1u) << "disabled component";
    EXPECT_FALSE(context_.GetServiceReference<Greeter>());

    // One of the two references is not enough; the greeter must stay hidden until the log service
    // is there as well.
    probeRegistration_ = context_.RegisterService<Probe>(probe_);
    EXPECT_FALSE(context_.GetServiceReference<Greeter>());

    logRegistration_ = context_.RegisterService<LogService>(log_);
    const auto ref = context_.GetServiceReference<Greeter>();
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.GetProperty(cppmicroservices::Constants::SERVICE_SCOPE).ToString(),
              cppmicroservices::Constants::SCOPE_PROTOTYPE);
    EXPECT_EQ(ref.GetBundle(), bundle_);
    // The service is published before any object exists; construction waits for a request.
    EXPECT_TRUE(probe_->TakeEvents().empty()) << "no instance before the first request";
}

TEST_F(DeclarativeServicesTest, PrototypeScopeMakesAnObjectPerRequestAndReleaseDestroysIt) {
    RegisterReferences();
    auto objects = context_.GetServiceObjects(context_.GetServiceReference<Greeter>());
    auto first = objects.GetService();
    auto second = objects.GetService();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Greet(), "hello");
    // Each request runs its whole sequence before the next starts, and the log is bound before
    // activation. Greet reports nothing, so it leaves no trace here.
    EXPECT_THAT(probe_->TakeEvents(),
                ElementsAre("construct", "bind", "activate", "construct", "bind", "activate"));

    auto copy = first;
    first.reset();
    EXPECT_TRUE(probe_->TakeEvents().empty()) << "a copy still holds it";
    copy.reset();
    // Teardown mirrors creation. The second object is still held, so none of its events may show
    // up here.
    EXPECT_THAT(probe_->TakeEvents(), ElementsAre("deactivate", "unbind", "destroy"));

    const auto ref = context_.GetServiceReference<Greeter>();
    // Unlike the service objects above, the context hands the same instance to repeated requests
    // of one bundle. Both temporaries live until the comparison is done, so the first is not
    // released before the second is requested.
    EXPECT_EQ(context_.GetService(ref), context_.GetService(ref)) << "one per consumer bundle";
}

TEST_F(DeclarativeServicesTest, SingletonScopeSharesOneObject) {
    const auto ref = context_.GetServiceReference<Counter>();
    auto fromContext = context_.GetService(ref);
    auto fromObjects = context_.GetServiceObjects(ref).GetService();
    ASSERT_TRUE(fromContext);
    EXPECT_EQ(fromContext, fromObjects);
    EXPECT_EQ(fromContext->Next(), 1);
    // The count goes on from 1 to 2 through the other pointer, which a separate object could not
    // do.
    EXPECT_EQ(fromObjects->Next(), 2);
}

TEST_F(DeclarativeServicesTest, RejectsFiltersInvalidReferencesAndDoubleUnregistration) {
    // The filter is well formed; it is the use of a filter that is refused.
    EXPECT_THROW(context_.GetServiceReferences<Probe>("(a=b)"), std::invalid_argument);
    // A default-constructed reference throws, whereas one whose service has gone yields null, as
    // the departure test shows.
    EXPECT_THROW(context_.GetService(ServiceReference<Probe>()), std::invalid_argument);
    auto registration = context_.RegisterService<Probe>(probe_);
    registration.Unregister();
    // A registration can be withdrawn once; a repeat is an error and not a silent no-op.
    EXPECT_THROW(registration.Unregister(), std::logic_error);
}

enum class Departure { kInjectedReference, kBoundReference, BUNDLE };

// googletest finds this by argument-dependent lookup when it prints a parameter, and shows the
// enumerator's number.
void PrintTo(Departure departure, std::ostream* os) {
    *os << static_cast<int>(departure);
}

class ReferenceDepartureTest : public FrameworkFixture,
                               public ::testing::WithParamInterface<Departure> {
protected:
    void Leave() {
        switch (GetParam()) {
            case Departure::kInjectedReference:
                return probeRegistration_.Unregister();
            case Departure::kBoundReference:
                return logRegistration_.Unregister();
            case Departure::BUNDLE:
                return bundle_.Stop();
        }
    }
    void ComeBack() {
        switch (GetParam()) {
            case Departure::kInjectedReference:
                probeRegistration_ = context_.RegisterService<Probe>(probe_);
                return;
            case Departure::kBoundReference:
                logRegistration_ = context_.RegisterService<LogService>(log_);
                return;
            case Departure::BUNDLE:
                return bundle_.Start();
        }
    }
};

TEST_P(ReferenceDepartureTest, UnregistersTheComponentAndKeepsHeldObjectsUsable) {
    RegisterReferences();
    const auto ref = context_.GetServiceReference<Greeter>();
    auto held = context_.GetServiceObjects(ref).GetService();
    // Drops the creation events, so that the check after the release sees the teardown alone.
    probe_->TakeEvents();

    Leave();
    EXPECT_FALSE(context_.GetServiceReference<Greeter>());
    EXPECT_EQ(context_.GetService(ref), nullptr);
    EXPECT_FALSE(ref.GetBundle());
    // Greet would answer "unbound" if the departure had already unbound the log, so a held object
    // keeps its dependencies until it is released.
    EXPECT_EQ(held->Greet(), "hello");
    held.reset();
    EXPECT_THAT(probe_->TakeEvents(), ElementsAre("deactivate", "unbind", "destroy"));

    ComeBack();
    const auto again = context_.GetServiceReference<Greeter>();
    ASSERT_TRUE(again);
    // The returning service has a new registration; the old reference does not come back to life.
    EXPECT_FALSE(again == ref);
    EXPECT_EQ(context_.GetServiceObjects(again).GetService()->Greet(), "hello");
}

INSTANTIATE_TEST_SUITE_P(Departures, ReferenceDepartureTest,
                         ::testing::Values(Departure::kInjectedReference,
                                           Departure::kBoundReference, Departure::BUNDLE),
                         [](const auto& test) {
                             switch (test.param) {
                                 case Departure::kInjectedReference:
                                     return "InjectedReferenceUnregistered";
                                 case Departure::kBoundReference:
                                     return "BoundReferenceUnregistered";
                                 case Departure::BUNDLE:
                                     return "BundleStopped";
                             }
                             return "Unknown";
                         });

TEST_F(DeclarativeServicesTest, FrameworkStopUnregistersEverythingAndEndsTheWait) {
    RegisterReferences();
    // A short wait on a running framework must end with the timeout event.
    EXPECT_EQ(framework_.WaitForStop(std::chrono::milliseconds(1)).GetType(),
              FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT);
    // The object and the reference are fetched before the stop, because the context is unusable
    // afterwards.
    auto held = context_.GetServiceObjects(context_.GetServiceReference<Greeter>()).GetService();
    const auto ref = context_.GetServiceReference<Probe>();

    framework_.Stop();
    // A timeout of zero waits without limit, in contrast to the one millisecond above.
    EXPECT_EQ(framework_.WaitForStop(std::chrono::milliseconds::zero()).GetType(),
              FrameworkEvent::FRAMEWORK_STOPPED);
    EXPECT_FALSE(context_);
    EXPECT_THROW(context_.GetServiceReference<Greeter>(), std::runtime_error);
    // Stopping the framework stops the bundle but leaves it installed, hence resolved.
    EXPECT_EQ(bundle_.GetState(), Bundle::STATE_RESOLVED);
    EXPECT_FALSE(ref.GetBundle());
    EXPECT_EQ(held->Greet(), "hello");
    held.reset();
    // A single greeter was requested in this test, so exactly one may be destroyed.
    EXPECT_EQ(probe_->Count("destroy"), 1);
}

// As the real DS runtime does: a bundle's library, once loaded, stays loaded for the process
// and serves every later framework, so that what a host keeps from a bundle (its exceptions
// among them) may refer to its code after the framework is gone.
TEST_F(DeclarativeServicesTest, ABundlesLibraryStaysLoadedAfterItsFrameworkStops) {
    RegisterReferences();
    auto held = context_.GetServiceObjects(context_.GetServiceReference<Greeter>()).GetService();
    ASSERT_TRUE(held);
    const auto loaded = [] {
        void* handle = dlopen(FRAMEWORK_TEST_BUNDLE, RTLD_LAZY | RTLD_NOLOAD);
        void* entry = handle ? dlsym(handle, "NewInstance_framework_test_GreeterImpl") : nullptr;
        if (handle) {
            dlclose(handle);  // the reference RTLD_NOLOAD took
        }
        return entry;
    };
    void* const entry = loaded();
    ASSERT_NE(entry, nullptr);

    framework_.Stop();
    framework_.WaitForStop(std::chrono::milliseconds::zero());
    held.reset();
    EXPECT_EQ(loaded(), entry) << "the library was unloaded with its framework";

    auto next = cppmicroservices::FrameworkFactory().NewFramework();
    next.Start();
    auto context = next.GetBundleContext();
    for (auto& ds : context.InstallBundles(HTTPCLIENT_DS_BUNDLE_PATH)) {
        ds.Start();
    }
    context.InstallBundles(FRAMEWORK_TEST_BUNDLE).front().Start();
    auto probeRegistration = context.RegisterService<Probe>(probe_);
    auto logRegistration = context.RegisterService<LogService>(log_);
    EXPECT_EQ(
        context.GetServiceObjects(context.GetServiceReference<Greeter>()).GetService()->Greet(),
        "hello");
    EXPECT_EQ(loaded(), entry) << "a new framework loaded the library again";
    next.Stop();
    next.WaitForStop(std::chrono::milliseconds::zero());
}

// Keeps the text of every entry.
class LinesLog final : public cppmicroservices::logservice::LogService {
public:
    using SeverityLevel = cppmicroservices::logservice::SeverityLevel;
    // The four overloads all end in Add; exceptions and service references are dropped, since the
    // tests compare only level and text.
    void Log(SeverityLevel level, const std::string& message) override { Add(level, message); }
    void Log(SeverityLevel level, const std::string& message, const std::exception_ptr) override {
        Add(level, message);
    }
    void Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel level,
             const std::string& message) override {
        Add(level, message);
    }
    void Log(const cppmicroservices::ServiceReferenceBase&, SeverityLevel level,
             const std::string& message, const std::exception_ptr) override {
        Add(level, message);
    }
    // Hands over the lines and leaves the list empty, so the next call returns later entries only.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    void Add(SeverityLevel level, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The level is written as its number, a blank and the message, as in "4 Notify SATISFIED
        // for reference log".
        lines_.push_back(std::to_string(static_cast<int>(level)) + " " + message);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// As the real runtime does, the DS runtime logs its reference changes through the registered
// log service: a host's log service sees entries that are not its bundles' own.
TEST_F(DeclarativeServicesTest, LogsReferenceChangesThroughTheRegisteredLogService) {
    auto lines = std::make_shared<LinesLog>();
    auto probe = context_.RegisterService<Probe>(probe_);
    auto log = context_.RegisterService<cppmicroservices::logservice::LogService>(lines);
    ASSERT_TRUE(context_.GetServiceReference<Greeter>());
    // The probe was registered before the log service, yet its entry must arrive too; the order of
    // the two is left open.
    EXPECT_THAT(lines->Take(),
                ::testing::UnorderedElementsAre("4 Notify SATISFIED for reference probe",
                                                "4 Notify SATISFIED for reference log"));
    probe.Unregister();
    EXPECT_FALSE(context_.GetServiceReference<Greeter>());
    EXPECT_THAT(lines->Take(), ::testing::ElementsAre("4 Notify UNSATISFIED for reference probe"));
}

}  // namespace
}  // namespace framework_test
