// The component instance made through the bundle's own entry points, driven the way the DS
// runtime drives it, with a component context that answers from a table.
#include "BundleEntryPoints.hpp"

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>
#include <foundation/httpproxy/EnvironmentProxySelector.hpp>

#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <testsupport/RecordingLogService.hpp>
#include <testsupport/ScriptedHttpServer.hpp>
#include <testsupport/TableComponentContext.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bundletest {
namespace {

using cppmicroservices::logservice::LogService;
using cppmicroservices::service::component::detail::ComponentInstance;
using foundation::httpclient_core::HttpClient;
using foundation::httpclient_core::libcurlinitializer::LibCurlInitializer;
using foundation::httpproxy::ProxySelector;
using testsupport::TableComponentContext;

class ComponentEntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys are the reference names the component asks for. The first test checks these
        // exact names in the recorded lookups.
        context_->services["libcurlInitializer"] = initializer_;
        context_->services["ProxySelector"] = proxySelector_;
        context_->services["Logger"] = log_;
    }

    /// A new instance that DeleteInstance_ destroys at the end of the scope.
    std::unique_ptr<ComponentInstance, BundleEntryPoints::DeleteInstanceFn> NewInstance() {
        // The library allocates the instance, so its own function has to destroy it. The
        // unique_ptr skips the deleter for null.
        return {entryPoints_.newInstance(), entryPoints_.deleteInstance};
    }

    // Declared first and therefore destroyed last, so the library stays loaded while the other
    // members are torn down.
    BundleEntryPoints entryPoints_;
    std::shared_ptr<TableComponentContext> context_ = std::make_shared<TableComponentContext>();
    std::shared_ptr<LibCurlInitializer> initializer_ = std::make_shared<
        foundation::httpclient_core::libcurlinitializer::GlobalLibCurlInitializer>();
    std::shared_ptr<ProxySelector> proxySelector_ =
        std::make_shared<foundation::httpproxy::EnvironmentProxySelector>(
            foundation::httpproxy::EnvironmentProxySelector::Settings{});
    std::shared_ptr<LogService> log_ = std::make_shared<testsupport::RecordingLogService>();
};

TEST_F(ComponentEntryPointsTest, MakesOneClientFromTheThreeReferencesAndDeletesIt) {
    testsupport::ScriptedHttpServer server;
    std::weak_ptr<void> client;
    // Taken after SetUp, so the table's own references are already included. Whatever is added
    // from here on belongs to the component, and the counts must return to exactly these values at
    // the end.
    const auto logHolders = log_.use_count();
    const auto initializerHolders = initializer_.use_count();
    {
        auto instance = NewInstance();
        ASSERT_TRUE(instance);
        // The runtime's order: create the instance with its references, then activate it. On the
        // way out, deactivation comes before unbinding, and the deleter runs last.
        instance->CreateInstanceAndBindReferences(context_);
        instance->Activate();
        // The order of the lookups is that of evaluating constructor arguments: unspecified.
        EXPECT_THAT(context_->lookups,
                    ::testing::UnorderedElementsAre(
                        std::pair<std::string, std::string>(
                            "libcurlInitializer",
                            "foundation::httpclient_core::libcurlinitializer::LibCurlInitializer"),
                        std::pair<std::string, std::string>("ProxySelector",
                                                            "foundation::httpproxy::ProxySelector"),
                        std::pair<std::string, std::string>(
                            "Logger", "cppmicroservices::logservice::LogService")));

        const auto map = instance->GetInterfaceMap();
        ASSERT_TRUE(map);
        ASSERT_EQ(map->size(), 1u);
        // The interface name has to be checked before the cast below. The map holds untyped
        // pointers, and the name is the only sign that this one points to an HttpClient.
        ASSERT_EQ(map->begin()->first, "foundation::httpclient_core::HttpClient");
        client = map->begin()->second;
        const auto& service = *static_cast<const HttpClient*>(map->begin()->second.get());
        EXPECT_EQ(service.getProxySelector(), proxySelector_);
        // Only an increase is checked, because the number of owners inside the component is not
        // part of what it promises.
        EXPECT_GT(log_.use_count(), logHolders) << "the client holds no log service";
        EXPECT_GT(initializer_.use_count(), initializerHolders);
        const auto response = service.makeRequest(foundation::httpclient_core::HttpRequest(
            foundation::httpclient_core::HttpMethod::GET, server.url("/component")));
        EXPECT_EQ(response.getStatusCode(), 200);
        instance->Deactivate();
        instance->UnbindReferences();
    }
    // The map and the instance both went out of scope with the block, the map first. An owner left
    // over anywhere would keep the weak pointer from expiring and the counts below from matching.
    EXPECT_TRUE(client.expired()) << "DeleteInstance_ left the client alive";
    EXPECT_EQ(log_.use_count(), logHolders);
    EXPECT_EQ(initializer_.use_count(), initializerHolders);
}

TEST_F(ComponentEntryPointsTest, DeleteInstanceOfNullDoesNothing) {
    // Called directly, because the unique_ptr from NewInstance never passes null to its deleter.
    entryPoints_.deleteInstance(nullptr);
    // The library is still usable afterwards.
    EXPECT_TRUE(NewInstance());
}

TEST_F(ComponentEntryPointsTest, BindingByNameFindsNoBinderForInjectedReferences) {
    auto instance = NewInstance();
    ASSERT_TRUE(instance);
    instance->CreateInstanceAndBindReferences(context_);
    // An empty reference is enough here: the lookup by name throws before the reference could
    // matter.
    const cppmicroservices::ServiceReference<LogService> reference;
    // Binders are found by reference name, and every reference of this component is injected
    // into the constructor: no name, not even one of the three, reaches a binder.
    for (const char* name :
         {"libcurlInitializer", "ProxySelector", "Logger", "logger", "LogService",
          "cppmicroservices::logservice::LogService", "Logger ", ""}) {
        for (const bool bind : {true, false}) {
            try {
                // Reaching the line after this one means that a binder was found. An exception of
                // another type is not caught here and fails the test as well.
                bind ? instance->InvokeBindMethod(name, reference)
                     : instance->InvokeUnbindMethod(name, reference);
                ADD_FAILURE() << "no exception for '" << name << "'";
            } catch (const std::out_of_range& e) {
                // The text is what libstdc++ puts into the exception from std::map::at, so this
                // check ties the test to that standard library.
                EXPECT_STREQ(e.what(), "map::at") << name;
            }
        }
    }
}

}  // namespace
}  // namespace bundletest
