/*
 * Runs component instances against a table of services instead of a whole framework. The fixture's
 * context maps reference names to a probe and a log; an instance takes its constructor arguments
 * from there, and the tests then look at the object, its interface map and the events the probe
 * recorded. CreateInstanceAndBindReferences comes first in each of these tests, since the object
 * and its bindings come from it. Further tests cover the type names used as interface ids and the
 * two kinds of binder.
 */
#include "FrameworkFixture.hpp"

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <testsupport/TableComponentContext.hpp>

#include <map>

namespace framework_local {
// A template in another namespace, so that an id has to carry both the namespace and the template
// argument.
template <class T>
struct Box {};
}  // namespace framework_local

namespace framework_test {
namespace {

using cppmicroservices::logservice::LogService;
using cppmicroservices::service::component::ComponentContext;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;
using testsupport::TableComponentContext;

// These strings are also the keys of the interface maps and the reference type of a binder in the
// tests below. void stands for no interface and gives an empty id.
TEST(ServiceInterfaceTest, InterfaceIdsAreFullyQualifiedTypeNames) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {us_service_interface_iid<Greeter>(), "framework_test::Greeter"},
        {us_service_interface_iid<LogService>(), "cppmicroservices::logservice::LogService"},
        {us_service_interface_iid<framework_local::Box<int>>(), "framework_local::Box<int>"},
        {us_service_interface_iid<void>(), ""},
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
}

// Takes its references first and a defaulted argument after them, without life-cycle methods.
struct Plain final : Greeter {
    // An instance made with two references passes two arguments, so value keeps its default 7.
    Plain(std::shared_ptr<Probe> p, std::shared_ptr<LogService> l, int extra = 7)
        : probe(std::move(p)), log(std::move(l)), value(extra) {}
    std::string Greet() const override { return "plain"; }
    std::shared_ptr<Probe> probe;
    std::shared_ptr<LogService> log;
    int value;
};

// With two bases, the Greeter and Counter parts of one object lie at different addresses, which
// the interface map has to respect. Both life-cycle methods report to the injected probe, so calls
// and their order can be checked.
struct WithLifeCycle final : Greeter, Counter {
    explicit WithLifeCycle(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
    void Activate(const std::shared_ptr<ComponentContext>&) { probe->Record("activate"); }
    void Deactivate(const std::shared_ptr<ComponentContext>&) { probe->Record("deactivate"); }
    std::string Greet() const override { return "tracked"; }
    int Next() override { return 0; }
    std::shared_ptr<Probe> probe;
};

class ComponentInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys are the reference names that the tests hand to their instances.
        context_->services["probe"] = probe_;
        context_->services["log"] = log_;
    }
    std::shared_ptr<TableComponentContext> context_ = std::make_shared<TableComponentContext>();
    std::shared_ptr<RecordingProbe> probe_ = std::make_shared<RecordingProbe>();
    std::shared_ptr<NullLog> log_ = std::make_shared<NullLog>();
};

TEST_F(ComponentInstanceTest, InjectsReferencesInOrderAndMapsEachInterface) {
    // Names and types pair up by position: "probe" with Probe, "log" with LogService, in the order
    // of the constructor's parameters. The empty second argument means no binders.
    ComponentInstanceImpl<Plain, std::tuple<Greeter>, Probe, LogService> instance(
        {{"probe", "log"}}, {});
    instance.CreateInstanceAndBindReferences(context_);
    const auto object = instance.GetInstance();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->probe, probe_);
    EXPECT_EQ(object->log, log_);
    EXPECT_EQ(object->value, 7);
    // Plain declares none of these methods, so the calls must compile and return without effect.
    instance.Activate();
    instance.Deactivate();
    instance.Modified();

    const auto map = instance.GetInterfaceMap();
    ASSERT_EQ(map->size(), 1u);
    // The map holds untyped pointers, so the entry has to point at the Greeter part of the object
    // for a later cast back to work.
    EXPECT_EQ(map->at("framework_test::Greeter").get(), static_cast<Greeter*>(object.get()));
}

TEST_F(ComponentInstanceTest, CallsLifeCycleMethodsOnlyWhereDeclared) {
    ComponentInstanceImpl<WithLifeCycle, std::tuple<Greeter, Counter>, Probe> instance({{"probe"}},
                                                                                       {});
    instance.CreateInstanceAndBindReferences(context_);
    instance.Activate();
    instance.Deactivate();
    EXPECT_THAT(probe_->TakeEvents(), ::testing::ElementsAre("activate", "deactivate"));

    const auto map = instance.GetInterfaceMap();
    EXPECT_EQ(map->size(), 2u);
    // Counter is the second base, so a map that stored the Greeter address under both ids would
    // fail here.
    EXPECT_EQ(cppmicroservices::ExtractInterface<Counter>(map).get(),
              static_cast<Counter*>(instance.GetInstance().get()));
}

TEST_F(ComponentInstanceTest, BindingByNameReachesOnlyReferencesWithABinder) {
    ComponentInstanceImpl<Plain, std::tuple<Greeter>, Probe, LogService> instance(
        {{"probe", "log"}}, {});
    instance.CreateInstanceAndBindReferences(context_);
    // Injected references have no binder, so their names are as unknown as any other.
    for (const char* name : {"log", "probe", "unknown"}) {
        // Three names in two directions make six calls, and each has to throw. The empty service
        // reference plays no part, as the lookup of the name is what fails.
        for (const bool bind : {true, false}) {
            try {
                bind ? instance.InvokeBindMethod(name, cppmicroservices::ServiceReferenceU())
                     : instance.InvokeUnbindMethod(name, cppmicroservices::ServiceReferenceU());
                ADD_FAILURE() << "no exception for '" << name << "'";
            } catch (const std::out_of_range& e) {
                // Compares the text, not the pointers: the exception of the failed map lookup must
                // come through unchanged.
                EXPECT_STREQ(e.what(), "map::at") << name;
            }
        }
    }
}

// Bound, not injected: the binder made with its bind and unbind methods is reached by its
// reference name, through the context when the object is made and dropped.
struct BoundLog final : Greeter {
    explicit BoundLog(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
    // Recording "bind null" for an empty pointer makes a binding without a service visible in the
    // events, where a plain "bind" would hide it.
    void SetLog(const std::shared_ptr<LogService>& l) {
        log = l;
        probe->Record(l ? "bind" : "bind null");
    }
    // Drops the stored log whatever service is passed in.
    void UnsetLog(const std::shared_ptr<LogService>&) {
        log.reset();
        probe->Record("unbind");
    }
    std::string Greet() const override { return "bound"; }
    std::shared_ptr<Probe> probe;
    std::shared_ptr<LogService> log;
};

TEST_F(ComponentInstanceTest, ABinderIsFoundByItsReferenceNameAndBindsThroughTheContext) {
    namespace sc = cppmicroservices::service::component::detail;
    // The binder ties the name "log" to the two member functions. The list holds base pointers, so
    // binders for different service types can share it.
    std::vector<std::shared_ptr<sc::Binder<BoundLog>>> binders{
        std::make_shared<sc::DynamicBinder<BoundLog, LogService>>("log", &BoundLog::SetLog,
                                                                  &BoundLog::UnsetLog)};
    // Only "probe" goes to the constructor; "log" reaches the object through the binder, which
    // gets the service from the context under that name.
    ComponentInstanceImpl<BoundLog, std::tuple<Greeter>, Probe> instance({{"probe"}}, binders);
    instance.CreateInstanceAndBindReferences(context_);
    EXPECT_TRUE(instance.GetInstance()->log);
    // Unbinding releases the log but not the object, which is still read on the next line.
    instance.UnbindReferences();
    EXPECT_FALSE(instance.GetInstance()->log);
    EXPECT_THAT(probe_->TakeEvents(), ::testing::ElementsAre("bind", "unbind"));
    // The injected reference still has no binder.
    EXPECT_THROW(instance.InvokeBindMethod("probe", cppmicroservices::ServiceReferenceU()),
                 std::out_of_range);
}

// A static binder still reports its reference's name and type, but has no methods to bind with, so
// calls with a service and with a context are both refused.
TEST(StaticBinderTest, RefusesEveryBindingCall) {
    namespace sc = cppmicroservices::service::component::detail;
    sc::StaticBinder<BoundLog, LogService> binder("log");
    EXPECT_EQ(binder.GetReferenceName(), "log");
    EXPECT_EQ(binder.GetReferenceType(), "cppmicroservices::logservice::LogService");
    auto object = std::make_shared<BoundLog>(std::make_shared<RecordingProbe>());
    // The empty pointers are given a type because the first argument's type tells a service from a
    // context; a bare nullptr would not.
    EXPECT_THROW(binder.Bind(std::shared_ptr<void>(), object), std::runtime_error);
    EXPECT_THROW(binder.Unbind(std::shared_ptr<void>(), object), std::runtime_error);
    EXPECT_THROW(binder.Bind(std::shared_ptr<ComponentContext>(), object), std::runtime_error);
}

}  // namespace
}  // namespace framework_test
