// The built bundle hosted in the service framework: the HttpClient service appears once the
// three references are there, and every service object is a client of its own.
#include "BundleHostFixture.hpp"

#include "curl/client/CurlHttpClient.hpp"

#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceObjects.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace bundletest {
namespace {

using foundation::httpclient_core::curl::CurlHttpClient;

using BundleHostTest = BundleHostFixture;

// The parameter names one of the three references. Each run first registers the other two, then
// adds the named one and takes it away again, so every reference is shown to be required on its
// own.
class ReferenceAvailabilityTest : public BundleHostFixture,
                                  public ::testing::WithParamInterface<std::string> {
protected:
    // Registers every reference but the one under test, or only that one.
    void Register(bool theMissingOne) {
        const auto& missing = GetParam();
        // The comparison with theMissingOne flips the choice. With the parameter "Logger",
        // Register(false) registers the initializer and the proxy selector, since both comparisons
        // give false == false, and Register(true) registers only the log service.
        if ((missing == "libcurlInitializer") == theMissingOne) {
            RegisterInitializer();
        }
        if ((missing == "ProxySelector") == theMissingOne) {
            RegisterProxySelector();
        }
        if ((missing == "Logger") == theMissingOne) {
            RegisterLog();
        }
    }
    // Needs Register(true) to have run before, because that call stores the registration withdrawn
    // here. The last branch takes whatever is not one of the first two names, which for this suite
    // is "Logger".
    void UnregisterTheMissingOne() {
        const auto& missing = GetParam();
        if (missing == "libcurlInitializer") {
            initializerRegistration_.Unregister();
        } else if (missing == "ProxySelector") {
            proxyRegistration_.Unregister();
        } else {
            logRegistration_.Unregister();
        }
    }
};

TEST_P(ReferenceAvailabilityTest, ServiceExistsOnlyWhileEveryReferenceIsRegistered) {
    // The bundle is already started by SetUp, so a missing service here is down to the references
    // and not to the bundle's state.
    EXPECT_FALSE(ClientReference());
    Register(false);
    EXPECT_FALSE(ClientReference()) << "registered without " << GetParam();

    Register(true);
    // There is no wait between registering and looking up, so the test also requires that the
    // service is there by the time RegisterService has returned. The same holds for its removal
    // after Unregister.
    const auto reference = ClientReference();
    ASSERT_TRUE(reference);
    // Prototype scope is what makes each GetService call on the service objects return a new
    // instance. The tests for distinct clients below depend on it.
    EXPECT_EQ(reference.GetProperty(cppmicroservices::Constants::SERVICE_SCOPE).ToString(),
              cppmicroservices::Constants::SCOPE_PROTOTYPE);
    EXPECT_EQ(reference.GetBundle(), bundle_);

    UnregisterTheMissingOne();
    EXPECT_FALSE(ClientReference()) << "still registered after " << GetParam() << " left";
}

// The values serve twice: Register compares them with its own literals, and they become the test
// names. A value that matches no literal would make Register(false) register all three references,
// and one with characters other than letters, digits or underscores is not a valid test name.
INSTANTIATE_TEST_SUITE_P(EachReference, ReferenceAvailabilityTest,
                         ::testing::Values("libcurlInitializer", "ProxySelector", "Logger"),
                         [](const auto& test) { return test.param; });

TEST_F(BundleHostTest, EachServiceObjectIsADistinctClientWithItsOwnHandlePool) {
    RegisterReferences();
    auto objects = context_.GetServiceObjects(ClientReference());
    const auto first = objects.GetService();
    const auto second = objects.GetService();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Different addresses alone would still allow two clients to work on one common pool, so the
    // pools are compared separately below.
    EXPECT_NE(first, second);

    // The client type is hidden in the bundle; the cast works because type identity of a
    // non-local class is decided by its mangled name.
    const auto* firstClient = dynamic_cast<const CurlHttpClient*>(first.get());
    const auto* secondClient = dynamic_cast<const CurlHttpClient*>(second.get());
    ASSERT_NE(firstClient, nullptr);
    ASSERT_NE(secondClient, nullptr);
    EXPECT_NE(&firstClient->handlePool(), &secondClient->handlePool());
    // A pool creates handles on demand, so both counts start at zero. That makes the counts usable
    // as evidence of which client served a request.
    EXPECT_EQ(firstClient->handlePool().createdCount(), 0u);
    EXPECT_EQ(secondClient->handlePool().createdCount(), 0u);

    // The requests run one after the other, so one handle per client is enough: the counts go from
    // 0 and 0 to 1 and 0, then to 1 and 1.
    ExpectRequestCompletes(*first, "/first");
    EXPECT_EQ(firstClient->handlePool().createdCount(), 1u);
    EXPECT_EQ(secondClient->handlePool().createdCount(), 0u) << "the pools are shared";
    ExpectRequestCompletes(*second, "/second");
    EXPECT_EQ(secondClient->handlePool().createdCount(), 1u);

    // Only the clients are separate. The injected proxy selector is the one registered object,
    // shared by both.
    EXPECT_EQ(first->getProxySelector(), proxySelector_);
    EXPECT_EQ(second->getProxySelector(), proxySelector_);
}

TEST_F(BundleHostTest, ReleasingAServiceObjectDestroysThatClientOnly) {
    RegisterReferences();
    auto objects = context_.GetServiceObjects(ClientReference());
    auto first = objects.GetService();
    auto second = objects.GetService();
    ASSERT_TRUE(first && second);
    // Weak pointers watch the clients without keeping them alive. They expire only if the
    // framework holds no owning pointer of its own after the test has let go.
    const std::weak_ptr<HttpClient> firstWeak = first;
    const std::weak_ptr<HttpClient> secondWeak = second;
    // One kept-alive connection each: a client's connections close when it is destroyed.
    ExpectRequestCompletes(*first, "/first");
    ExpectRequestCompletes(*second, "/second");
    // Fixes the starting point for the counts below: with exactly one connection per client, one
    // closed connection can only mean one destroyed client.
    ASSERT_EQ(server_.connectionCount(), 2u);

    first.reset();
    EXPECT_TRUE(firstWeak.expired());
    EXPECT_FALSE(secondWeak.expired());
    EXPECT_TRUE(server_.waitForClosedConnections(1)) << "the released client is still alive";
    // The connection count staying at 2 shows that this request went over the second client's
    // existing connection. A new one would have made it 3.
    ExpectRequestCompletes(*second, "/still-there");
    EXPECT_EQ(server_.connectionCount(), 2u) << "the kept client lost its connection";
    EXPECT_EQ(server_.closedConnectionCount(), 1u);

    second.reset();
    EXPECT_TRUE(secondWeak.expired());
    EXPECT_TRUE(server_.waitForClosedConnections(2));
}

// The references are registered once and not again after the restart, so starting the bundle has
// to be enough to bring the service back.
TEST_F(BundleHostTest, StoppingTheBundleUnregistersTheService) {
    RegisterReferences();
    ASSERT_TRUE(ClientReference());
    bundle_.Stop();
    EXPECT_FALSE(ClientReference());
    bundle_.Start();
    ASSERT_TRUE(ClientReference());
    // The temporary shared pointer lives until the end of the full expression, which keeps the
    // client alive for the whole call.
    ExpectRequestCompletes(*context_.GetServiceObjects(ClientReference()).GetService(), "/back");
}

// Sets or clears an environment variable for one scope and restores it afterwards.
class ScopedEnvironment {
public:
    // The old value is copied into a string before apply runs, because the pointer from getenv may
    // no longer be valid once the variable is changed.
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        apply(value);
    }
    // If the variable did not exist before, old_ is empty and this removes it again instead of
    // leaving it set to something.
    ~ScopedEnvironment() { apply(old_); }
    // A copy would restore the variable a second time, at a moment of its own.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // No value means unset. A present value is set even if the string has no characters, so the
    // two states stay distinct.
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// One state of the environment variable, where nullopt stands for unset, and whether the client is
// expected to log under it. The name becomes the last part of the test name.
struct VerboseCase {
    std::string name;
    std::optional<std::string> value;
    bool logs;
};

class VerboseLoggingTest : public BundleHostFixture,
                           public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(VerboseLoggingTest, ClientMadeByTheFrameworkLogsToTheRegisteredLogService) {
    RegisterReferences();
    // Declared outside the block so that the client outlives the changed environment: the request
    // below runs after the variable has been restored.
    std::shared_ptr<HttpClient> client;
    {
        // The flag is read when the client is made, so the variable matters only then.
        ScopedEnvironment verbose("ZQ_VERBOSE_HTTPCLIENT_CORE", GetParam().value);
        client = context_.GetServiceObjects(ClientReference()).GetService();
    }
    ASSERT_TRUE(client);
    ExpectRequestCompletes(*client, "/logged");

    // The whole message is compared, including the server's URL, so an entry about another request
    // cannot be counted.
    const std::string line = "Http Client -- Making request GET " + server_.url("/logged");
    std::vector<testsupport::RecordingLogService::Entry> matching;
    for (const auto& entry : log_->entries()) {
        if (entry.message == line) {
            matching.push_back(entry);
        }
    }
    if (GetParam().logs) {
        ASSERT_EQ(matching.size(), 1u) << ::testing::PrintToString(log_->messages());
        EXPECT_EQ(matching.front().level, cppmicroservices::logservice::SeverityLevel::LOG_DEBUG);
    } else {
        // The framework's DS runtime logs its own entries ("Notify SATISFIED for reference
        // ...") through the same service, in either framework and depending on timing in the
        // real one: only the client's entries are counted.
        EXPECT_THAT(log_->messages(),
                    ::testing::Each(::testing::Not(::testing::StartsWith("Http Client"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Environment, VerboseLoggingTest,
                         ::testing::Values(VerboseCase{"Set", "1", true},
                                           VerboseCase{"SetEmpty", "", true},
                                           VerboseCase{"Unset", std::nullopt, false}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace bundletest
