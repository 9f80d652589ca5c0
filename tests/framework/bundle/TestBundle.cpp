// A bundle as the Declarative-Services code generator would write it: components, their
// factory entry points and the bundle initialisation. "probe" is injected into the
// constructor, "log" is bound by method so that binding and unbinding are observable.
#include <framework_test/Greeter.hpp>
#include <framework_test/Probe.hpp>

#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/logservice/LogService.hpp>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <cppmicroservices/servicecomponent/detail/Binders.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>

namespace framework_test {

using cppmicroservices::logservice::LogService;
using cppmicroservices::service::component::ComponentContext;

// Reports each step of its life to the probe. The log is never written to; holding it only shows
// whether it is bound.
class GreeterImpl final : public Greeter {
public:
    explicit GreeterImpl(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {
        // Tests the member, because the parameter is empty after the move. Throwing before the
        // first Record means a rejected object leaves no events.
        if (!probe_) {
            throw std::invalid_argument("GreeterImpl needs a probe");
        }
        probe_->Record("construct");
    }
    // Members are destroyed after the destructor's body, so the probe can still be called here.
    ~GreeterImpl() override { probe_->Record("destroy"); }

    void Activate(const std::shared_ptr<ComponentContext>&) { probe_->Record("activate"); }
    void Deactivate(const std::shared_ptr<ComponentContext>&) { probe_->Record("deactivate"); }

    void BindLog(const std::shared_ptr<LogService>& log) {
        log_ = log;
        probe_->Record("bind");
    }
    // There is a single log, so the argument is not compared with the one held.
    void UnbindLog(const std::shared_ptr<LogService>&) {
        log_.reset();
        probe_->Record("unbind");
    }

    std::string Greet() const override { return log_ ? "hello" : "unbound"; }

private:
    std::shared_ptr<Probe> probe_;
    std::shared_ptr<LogService> log_;
};

class CounterImpl final : public Counter {
public:
    // The atomic increment gives each caller its own number, starting at 1, even when threads
    // share the singleton.
    int Next() override { return ++count_; }

private:
    std::atomic<int> count_{0};
};

}  // namespace framework_test

namespace {

namespace sc = cppmicroservices::service::component::detail;

using GreeterInstance =
    sc::ComponentInstanceImpl<framework_test::GreeterImpl, std::tuple<framework_test::Greeter>,
                              framework_test::Probe>;
using CounterInstance =
    sc::ComponentInstanceImpl<framework_test::CounterImpl, std::tuple<framework_test::Counter>>;

}  // namespace

// C linkage keeps the name unmangled, so it can be found with dlsym. The caller owns the result
// and returns it through the matching delete function, which keeps allocation and release in this
// library.
extern "C" US_ABI_EXPORT sc::ComponentInstance* NewInstance_framework_test_GreeterImpl() {
    std::vector<std::shared_ptr<sc::Binder<framework_test::GreeterImpl>>> binders{std::make_shared<
        sc::DynamicBinder<framework_test::GreeterImpl, cppmicroservices::logservice::LogService>>(
        "log", &framework_test::GreeterImpl::BindLog, &framework_test::GreeterImpl::UnbindLog)};
    // "probe" names the reference for the Probe type that ends the GreeterInstance argument list.
    // A failed allocation gives null instead of an exception crossing the C boundary.
    return new (std::nothrow) GreeterInstance({{"probe"}}, binders);
}

extern "C" US_ABI_EXPORT void DeleteInstance_framework_test_GreeterImpl(
    sc::ComponentInstance* instance) {
    delete instance;
}

extern "C" US_ABI_EXPORT sc::ComponentInstance* NewInstance_framework_test_CounterImpl() {
    // No names and no binders: this component waits for nothing.
    return new (std::nothrow) CounterInstance();
}

extern "C" US_ABI_EXPORT void DeleteInstance_framework_test_CounterImpl(
    sc::ComponentInstance* instance) {
    delete instance;
}

// Generates the functions through which the framework hands this library its bundle context.
CPPMICROSERVICES_INITIALIZE_BUNDLE
