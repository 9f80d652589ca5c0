#include <foundation/certificates/TrustStore.hpp>

#include "TestPki.hpp"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using foundation::certificates::attachTrustStoreToSSLCTX;
using foundation::certificates::TrustStore;
using platformtest::handshake;
using platformtest::makeVerifyingClientContext;
using platformtest::TestPki;
using platformtest::toPem;
using platformtest::writeFile;
namespace fs = std::filesystem;

constexpr auto kServerAuth = TrustStore::Usage::ServerAuthentication;

class TrustStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new TestPki(TestPki::generate()); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    void SetUp() override {
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        dir_ = fs::temp_directory_path() /
               ("platform_truststore_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "empty");
        caPem_ = toPem(pki_->ca.certificate.get());
        caFile_ = writeFile(dir_.string(), "ca.pem", caPem_);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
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
    std::string emptyDir() const { return (dir_ / "empty").string(); }

    static TestPki* pki_;
    fs::path dir_;
    std::string caPem_;
    std::string caFile_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TestPki* TrustStoreTest::pki_ = nullptr;

TEST_F(TrustStoreTest, AttachedStoreTrustsItsCaAndNothingElse) {
    useSystemLocations(caFile_, emptyDir());
    TrustStore store;
    store.addSystemCertificates(kServerAuth, true);
    ASSERT_EQ(store.size(), 1u);

    auto withStore = makeVerifyingClientContext();
    attachTrustStoreToSSLCTX(store, withStore.get());
    EXPECT_TRUE(handshake(withStore.get(), pki_->server));
    EXPECT_FALSE(handshake(withStore.get(), pki_->selfSigned));

    auto without = makeVerifyingClientContext();
    EXPECT_FALSE(handshake(without.get(), pki_->server)) << "the store, not a default, trusts";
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
    std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(key.get(), pki_->server.key.get(), nullptr, nullptr, 0, nullptr,
                             nullptr);
    char* keyData = nullptr;
    const long keySize = BIO_get_mem_data(key.get(), &keyData);
    writeFile(b.string(), "bundle.crt",
              toPem(pki_->server.certificate.get()) +
                  std::string(keyData, static_cast<std::size_t>(keySize)) + caPem_);

    useSystemLocations((dir_ / "missing.pem").string(),
                       a.string() + ":" + (dir_ / "missing").string() + "::" + b.string());
    TrustStore store;
    store.addSystemCertificates(kServerAuth, true);
    EXPECT_EQ(store.size(), 2u) << "the CA once, and the server certificate";
}

// One load serves every caller while the sources stay as they were; a change of either
// variable, or of the file they name, loads again, and the holder of the old store keeps it.
TEST_F(TrustStoreTest, SharedSystemStoreFollowsItsSources) {
    TrustStore::refreshSystemStore();
    useSystemLocations(caFile_, emptyDir());
    const auto first = TrustStore::systemStore(kServerAuth);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(TrustStore::systemStore(kServerAuth), first) << "unchanged sources: the same store";

    const auto other = dir_ / "other";
    fs::create_directories(other);
    const std::string serverFile =
        writeFile(other.string(), "server.pem", toPem(pki_->server.certificate.get()));
    useSystemLocations(serverFile, emptyDir());
    const auto second = TrustStore::systemStore(kServerAuth);
    ASSERT_NE(second, first);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(X509_cmp(second->certificates().front(), pki_->server.certificate.get()), 0);
    ASSERT_EQ(first->size(), 1u) << "the old store is left as it was";
    EXPECT_EQ(X509_cmp(first->certificates().front(), pki_->ca.certificate.get()), 0);

    // The same path, replaced by a file with both certificates.
    const std::string replacement =
        writeFile(other.string(), "next.pem", toPem(pki_->server.certificate.get()) + caPem_);
    fs::rename(replacement, serverFile);
    const auto third = TrustStore::systemStore(kServerAuth);
    EXPECT_EQ(third->size(), 2u);

    useSystemLocations(caFile_, emptyDir() + ":" + other.string());
    EXPECT_EQ(TrustStore::systemStore(kServerAuth)->size(), 2u) << "a directory added";

    const auto beforeRefresh = TrustStore::systemStore(kServerAuth);
    TrustStore::refreshSystemStore();
    const auto refreshed = TrustStore::systemStore(kServerAuth);
    EXPECT_NE(refreshed, beforeRefresh);
    EXPECT_EQ(refreshed->size(), 2u);
}

TEST_F(TrustStoreTest, NothingFoundIsAnErrorOnlyWhenRequired) {
    useSystemLocations((dir_ / "missing.pem").string(), emptyDir());
    TrustStore store;
    EXPECT_NO_THROW(store.addSystemCertificates(kServerAuth, false));
    EXPECT_EQ(store.size(), 0u);
    EXPECT_THROW(store.addSystemCertificates(kServerAuth, true), std::runtime_error);
}

TEST_F(TrustStoreTest, AddFromFileRefusesMissingAndEmptyFiles) {
    TrustStore store;
    EXPECT_THROW(store.addCertificatesFromFile((dir_ / "missing.pem").string()),
                 std::runtime_error);
    EXPECT_THROW(store.addCertificatesFromFile(writeFile(dir_.string(), "junk.pem", "junk\n")),
                 std::runtime_error);
    store.addCertificatesFromFile(caFile_);
    store.addCertificatesFromFile(caFile_);
    EXPECT_EQ(store.size(), 1u);
}

TEST_F(TrustStoreTest, AttachingAgainOrToAContextThatHasTheCertificateIsFine) {
    TrustStore store;
    store.addCertificatesFromFile(caFile_);
    auto context = makeVerifyingClientContext();
    ASSERT_EQ(
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), pki_->ca.certificate.get()), 1);
    EXPECT_NO_THROW(attachTrustStoreToSSLCTX(store, context.get()));
    EXPECT_NO_THROW(attachTrustStoreToSSLCTX(store, context.get()));
    EXPECT_TRUE(handshake(context.get(), pki_->server));
    EXPECT_THROW(attachTrustStoreToSSLCTX(store, nullptr), std::runtime_error);
}

TEST_F(TrustStoreTest, MovesOwnership) {
    TrustStore store;
    store.addCertificatesFromFile(caFile_);
    TrustStore moved(std::move(store));
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(store.size(), 0u);  // NOLINT(bugprone-use-after-move)
    TrustStore assigned;
    assigned.addCertificatesFromFile(
        writeFile(dir_.string(), "server.pem", toPem(pki_->server.certificate.get())));
    assigned = std::move(moved);
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(X509_cmp(assigned.certificates().front(), pki_->ca.certificate.get()), 0);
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
    store.addSystemCertificates(kServerAuth, true);
    EXPECT_GT(store.size(), 0u);
    auto context = makeVerifyingClientContext();
    EXPECT_NO_THROW(attachTrustStoreToSSLCTX(store, context.get()));
}

}  // namespace
