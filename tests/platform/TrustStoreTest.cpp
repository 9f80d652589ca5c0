#include <foundation/certificates/TrustStore.hpp>

#include "InMemoryTls.hpp"

#include <testsupport/DevicesAndPipes.hpp>
#include <testsupport/TestPki.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using foundation::certificates::attachTrustStoreToSSLCTX;
using foundation::certificates::TrustStore;
using platformtest::certificateOf;
using platformtest::handshake;
using platformtest::makeVerifyingClientContext;
using platformtest::writeFile;
using testsupport::ServerCertificate;
using testsupport::TestPki;
namespace fs = std::filesystem;

constexpr auto SERVER_AUTH = TrustStore::Usage::ServerAuthentication;

// SetUp saves the two variables before a test changes them, and TearDown puts them back, so
// neither settings nor files leak into later tests.
class TrustStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // nullopt records "not set", which differs from set but empty.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // Process id and test name keep parallel test processes apart; leftovers of an earlier run
        // under the same name are removed first.
        dir_ = fs::temp_directory_path() /
               ("platform_truststore_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "empty");
        caPem_ = pki().ca().certificatePem();
        caFile_ = writeFile(dir_.string(), "ca.pem", caPem_);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was absent is unset again; an empty string would still count as an
            // override.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        fs::remove_all(dir_);
    }

    // Points OpenSSL's overrides at the test's files.
    void useSystemLocations(const std::string& file, const std::string& directories) {
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
        ::setenv("SSL_CERT_DIR", directories.c_str(), 1);
    }
    // Serves as SSL_CERT_DIR when a test wants certificates from the file alone.
    std::string emptyDir() const { return (dir_ / "empty").string(); }

    static const TestPki& pki() { return TestPki::shared(); }
    // Signed by the CA, and signed by its own key.
    static const testsupport::TlsIdentity& server() {
        return pki().identity(ServerCertificate::Valid);
    }
    static const testsupport::TlsIdentity& selfSigned() {
        return pki().identity(ServerCertificate::SelfSigned);
    }

    fs::path dir_;
    std::string caPem_;
    std::string caFile_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TrustStoreTest, AttachedStoreTrustsItsCaAndNothingElse) {
    useSystemLocations(caFile_, emptyDir());
    TrustStore store;
    store.addSystemCertificates(SERVER_AUTH, true);
    ASSERT_EQ(store.size(), 1u);

    auto withStore = makeVerifyingClientContext();
    attachTrustStoreToSSLCTX(store, withStore.get());
    EXPECT_TRUE(handshake(withStore.get(), server()));
    EXPECT_FALSE(handshake(withStore.get(), selfSigned()));

    auto without = makeVerifyingClientContext();
    EXPECT_FALSE(handshake(without.get(), server())) << "the store, not a default, trusts";
}

TEST_F(TrustStoreTest, ReadsEveryFileOfEveryListedDirectoryOnce) {
    const auto a = dir_ / "a";
    const auto b = dir_ / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    writeFile(a.string(), "ca.pem", caPem_);
    fs::create_symlink(a / "ca.pem", a / "1a2b3c4d.0");  // OpenSSL's hash link
    writeFile(a.string(), "README", "not a certificate\n");
    fs::create_directories(a / "subdir");
    // A bundle with a key block between the certificates, and the CA again.
    writeFile(b.string(), "bundle.crt",
              server().certificateChainPem + server().privateKeyPem + caPem_);

    useSystemLocations((dir_ / "missing.pem").string(),
                       a.string() + ":" + (dir_ / "missing").string() + "::" + b.string());
    TrustStore store;
    store.addSystemCertificates(SERVER_AUTH, true);
    EXPECT_EQ(store.size(), 2u) << "the CA once, and the server certificate";
}

// One load serves every caller while the sources stay as they were; a change of either
// variable, or of the file they name, loads again, and the holder of the old store keeps it.
TEST_F(TrustStoreTest, SharedSystemStoreFollowsItsSources) {
    TrustStore::refreshSystemStore();
    useSystemLocations(caFile_, emptyDir());
    const auto first = TrustStore::systemStore(SERVER_AUTH);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(TrustStore::systemStore(SERVER_AUTH), first) << "unchanged sources: the same store";

    const auto other = dir_ / "other";
    fs::create_directories(other);
    const std::string serverFile =
        writeFile(other.string(), "server.pem", server().certificateChainPem);
    useSystemLocations(serverFile, emptyDir());
    const auto second = TrustStore::systemStore(SERVER_AUTH);
    ASSERT_NE(second, first);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(X509_cmp(second->certificates().front().get(),
                       certificateOf(server().certificateChainPem).get()),
              0);
    ASSERT_EQ(first->size(), 1u) << "the old store is left as it was";
    EXPECT_EQ(X509_cmp(first->certificates().front().get(), certificateOf(caPem_).get()), 0);

    // The same path, replaced by a file with both certificates.
    const std::string replacement =
        writeFile(other.string(), "next.pem", server().certificateChainPem + caPem_);
    fs::rename(replacement, serverFile);
    const auto third = TrustStore::systemStore(SERVER_AUTH);
    EXPECT_EQ(third->size(), 2u);

    useSystemLocations(caFile_, emptyDir() + ":" + other.string());
    EXPECT_EQ(TrustStore::systemStore(SERVER_AUTH)->size(), 2u) << "a directory added";

    const auto beforeRefresh = TrustStore::systemStore(SERVER_AUTH);
    TrustStore::refreshSystemStore();
    const auto refreshed = TrustStore::systemStore(SERVER_AUTH);
    EXPECT_NE(refreshed, beforeRefresh);
    EXPECT_EQ(refreshed->size(), 2u);
}

TEST_F(TrustStoreTest, NothingFoundIsAnErrorOnlyWhenRequired) {
    useSystemLocations((dir_ / "missing.pem").string(), emptyDir());
    TrustStore store;
    EXPECT_NO_THROW(store.addSystemCertificates(SERVER_AUTH, false));
    EXPECT_EQ(store.size(), 0u);
    EXPECT_THROW(store.addSystemCertificates(SERVER_AUTH, true), std::runtime_error);
}

TEST_F(TrustStoreTest, AddFromFileRefusesMissingAndEmptyFiles) {
    TrustStore store;
    EXPECT_THROW(store.addCertificatesFromFile((dir_ / "missing.pem").string()),
                 std::runtime_error);
    // A readable file without a single certificate is refused just like a missing one.
    EXPECT_THROW(store.addCertificatesFromFile(writeFile(dir_.string(), "junk.pem", "junk\n")),
                 std::runtime_error);
    // Loading the same file twice is accepted and adds nothing the second time.
    store.addCertificatesFromFile(caFile_);
    store.addCertificatesFromFile(caFile_);
    EXPECT_EQ(store.size(), 1u);
}

// A client is made while the system store loads, under its lock: a FIFO named by SSL_CERT_FILE
// (or among the directory's files) is not waited for, and a file that never ends stops at the
// bound; both count as files that cannot be read.
TEST_F(TrustStoreTest, FilesThatCouldStopALoadAreNotRead) {
    const std::string fifo = (dir_ / "ca.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "with-fifo");
    ASSERT_EQ(::mkfifo((dir_ / "with-fifo" / "0a1b2c3d.0").c_str(), 0600), 0);
    writeFile((dir_ / "with-fifo").string(), "ca.pem", caPem_);
    useSystemLocations(fifo, (dir_ / "with-fifo").string());
    TrustStore system;
    system.addSystemCertificates(SERVER_AUTH, true);
    EXPECT_EQ(system.size(), 1u);

    TrustStore store;
    try {
        store.addCertificatesFromFile(fifo);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("is a FIFO"));
        EXPECT_THAT(e.what(), testing::HasSubstr(fifo));
    }
    const fs::path zero = dir_ / "zero";
    if (const auto skip = testsupport::makeCharacterDevice(zero, 1, 5)) {
        GTEST_SKIP() << *skip;
    }
    try {
        store.addCertificatesFromFile(zero.string());
        ADD_FAILURE() << "an endless file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("larger than the limit of 64 MiB"));
    }
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(TrustStoreTest, AttachingAgainOrToAContextThatHasTheCertificateIsFine) {
    TrustStore store;
    store.addCertificatesFromFile(caFile_);
    auto context = makeVerifyingClientContext();
    // The context's store takes its own reference, so the temporary certificate may go at the end
    // of the statement.
    ASSERT_EQ(
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), certificateOf(caPem_).get()), 1);
    // The CA is already in the context, first by hand and then from the previous attach; neither
    // duplicate may be reported as a failure.
    EXPECT_NO_THROW(attachTrustStoreToSSLCTX(store, context.get()));
    EXPECT_NO_THROW(attachTrustStoreToSSLCTX(store, context.get()));
    EXPECT_TRUE(handshake(context.get(), server()));
    EXPECT_THROW(attachTrustStoreToSSLCTX(store, nullptr), std::runtime_error);
}

TEST_F(TrustStoreTest, MovesOwnership) {
    TrustStore store;
    store.addCertificatesFromFile(caFile_);
    TrustStore moved(std::move(store));
    EXPECT_EQ(moved.size(), 1u);
    // A moved-from store must read as empty, not merely be destructible.
    EXPECT_EQ(store.size(), 0u);  // NOLINT(bugprone-use-after-move)
    TrustStore assigned;
    // The target starts with a different certificate, so size 1 and a match with the CA show that
    // assignment replaces the old contents instead of merging them.
    assigned.addCertificatesFromFile(
        writeFile(dir_.string(), "server.pem", server().certificateChainPem));
    assigned = std::move(moved);
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(X509_cmp(assigned.certificates().front().get(), certificateOf(caPem_).get()), 0);
}

TEST_F(TrustStoreTest, LoadsTheSystemsOwnCertificates) {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::error_code error;
    if (!fs::exists(X509_get_default_cert_file(), error) &&
        !fs::is_directory(X509_get_default_cert_dir(), error)) {
        GTEST_SKIP() << "no system certificates installed";
    }
    TrustStore store;
    store.addSystemCertificates(SERVER_AUTH, true);
    EXPECT_GT(store.size(), 0u);
    auto context = makeVerifyingClientContext();
    EXPECT_NO_THROW(attachTrustStoreToSSLCTX(store, context.get()));
}

}  // namespace
