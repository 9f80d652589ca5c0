#include <foundation/certificates/TrustStore.hpp>

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace foundation::certificates {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using UniqueBio = std::unique_ptr<BIO, BioDeleter>;

struct OpenSslFree {
    void operator()(void* p) const noexcept { OPENSSL_free(p); }
};

std::string lastOpenSslError() {
    const unsigned long code = ERR_peek_last_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The directory list of SSL_CERT_DIR uses the platform's path separator, as OpenSSL reads it.
std::vector<std::string> splitDirectoryList(const std::string& list) {
    std::vector<std::string> directories;
    std::string::size_type begin = 0;
    while (begin <= list.size()) {
        auto end = list.find(':', begin);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > begin) {
            directories.push_back(list.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return directories;
}

std::string fromEnvironmentOr(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
        return value;
    }
    return fallback != nullptr ? fallback : "";
}

// Adds the certificates of PEM text to `out`; returns how many it held, those skipped as
// already seen included.
std::size_t parseCertificates(std::string_view pem, std::unordered_set<std::string>& seen,
                              std::vector<UniqueX509>& out) {
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return 0;
    }
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw std::bad_alloc();
    }
    std::size_t found = 0;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            break;  // the end of the text, or text that is no PEM block
        }
        const std::unique_ptr<char, OpenSslFree> nameOwner(name);
        const std::unique_ptr<char, OpenSslFree> headerOwner(header);
        const std::unique_ptr<unsigned char, OpenSslFree> dataOwner(data);
        const std::string_view type(name);
        // "TRUSTED CERTIFICATE" carries OpenSSL's trust settings after the certificate.
        const bool trusted = type == PEM_STRING_X509_TRUSTED;
        if (!trusted && type != PEM_STRING_X509 && type != PEM_STRING_X509_OLD) {
            continue;  // keys, CRLs and the like
        }
        // The system's files hold most certificates several times over, and decoding one
        // costs far more than comparing its bytes.
        std::string block(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        if (seen.count(block) != 0) {
            ++found;
            continue;
        }
        const unsigned char* cursor = data;
        X509* certificate =
            trusted ? d2i_X509_AUX(nullptr, &cursor, length) : d2i_X509(nullptr, &cursor, length);
        if (certificate == nullptr) {
            ERR_clear_error();
            continue;  // one damaged certificate does not spoil the rest of a bundle
        }
        out.emplace_back(certificate);
        seen.insert(std::move(block));
        ++found;
    }
    // Reading stops with "no start line", which OpenSSL queues as an error.
    ERR_clear_error();
    return found;
}

// Reads the certificates of a PEM file into `out`, as parseCertificates() does. The file is
// read by the rules for a file that a user named (SSL_CERT_FILE and a configured CA file are),
// waiting for nothing: a client is made while this runs, under the shared store's lock. A
// FIFO, a socket or a file over the bound is refused like a file that cannot be read.
// @throws std::runtime_error when the file cannot be read.
std::size_t readCertificates(const std::string& path, std::unordered_set<std::string>& seen,
                             std::vector<UniqueX509>& out) {
    std::string pem;
    try {
        pem = fl::filesystem::readNamedFile(path, TrustStore::MAX_FILE_SIZE,
                                            fl::filesystem::Waiting::bounded());
    } catch (const fl::filesystem::FileError& failure) {
        throw std::runtime_error("cannot read certificate file " + std::string(failure.what()));
    }
    return parseCertificates(pem, seen, out);
}

// What the system store was loaded from: the two variables' values and the identity and age
// of every file and directory they name. Equal snapshots mean the load would read the same.
struct SourceSnapshot {
    std::string file;
    std::string directories;
    // dev, ino, size, mtime (s, ns) per stat()-ed path, 0 where it does not exist.
    std::vector<long long> status;

    bool operator==(const SourceSnapshot& other) const {
        return file == other.file && directories == other.directories && status == other.status;
    }
};

void appendStatus(const std::string& path, std::vector<long long>& out) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        out.insert(out.end(), 5, 0);
        return;
    }
    out.push_back(static_cast<long long>(st.st_dev));
    out.push_back(static_cast<long long>(st.st_ino));
    out.push_back(static_cast<long long>(st.st_size));
    out.push_back(static_cast<long long>(st.st_mtim.tv_sec));
    out.push_back(static_cast<long long>(st.st_mtim.tv_nsec));
}

SourceSnapshot currentSources() {
    SourceSnapshot snapshot;
    snapshot.file =
        fromEnvironmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    snapshot.directories =
        fromEnvironmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    appendStatus(snapshot.file, snapshot.status);
    for (const auto& directory : splitDirectoryList(snapshot.directories)) {
        appendStatus(directory, snapshot.status);
    }
    return snapshot;
}

struct SharedSystemStore {
    std::mutex mutex;
    bool valid = false;
    SourceSnapshot sources;
    std::shared_ptr<const TrustStore> store;
};

SharedSystemStore& sharedSystemStore() {
    // Destroyed with the library (a bundle's library is unloaded): clients hold their store
    // themselves, so dropping the cache's reference frees nothing still in use.
    static SharedSystemStore shared;
    return shared;
}

}  // namespace

std::shared_ptr<const TrustStore> TrustStore::systemStore(Usage usage) {
    SharedSystemStore& shared = sharedSystemStore();
    // Loading happens under the lock: clients made together wait for one load, not make many.
    std::lock_guard<std::mutex> lock(shared.mutex);
    SourceSnapshot sources = currentSources();
    if (shared.valid && shared.store && shared.sources == sources) {
        return shared.store;
    }
    auto store = std::make_shared<TrustStore>();
    store->addSystemCertificates(usage, false);
    shared.store = std::move(store);
    shared.sources = std::move(sources);
    shared.valid = true;
    return shared.store;
}

void TrustStore::refreshSystemStore() {
    SharedSystemStore& shared = sharedSystemStore();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.valid = false;
}

void X509Free::operator()(x509_st* certificate) const noexcept {
    X509_free(certificate);
}

TrustStore::TrustStore() = default;
TrustStore::~TrustStore() = default;
TrustStore::TrustStore(TrustStore&& other) noexcept
    : certificates_(std::exchange(other.certificates_, {})) {}

TrustStore& TrustStore::operator=(TrustStore&& other) noexcept {
    if (this != &other) {
        certificates_ = std::exchange(other.certificates_, {});
    }
    return *this;
}

void TrustStore::add(UniqueX509 certificate) {
    const bool known =
        std::any_of(certificates_.begin(), certificates_.end(),
                    [&](const UniqueX509& c) { return X509_cmp(c.get(), certificate.get()) == 0; });
    if (!known) {
        // OpenSSL decodes a certificate's extensions on first use, behind a lock-free check
        // that is a data race once several TLS contexts verify against the same object at
        // once (matching a server's authority key id reads them). Decoded here, while the
        // store is still private, the contexts only read them. A certificate whose
        // extensions do not decode is kept: verification refuses it later, as it would have.
        if (X509_check_purpose(certificate.get(), -1, 0) != 1) {
            ERR_clear_error();
        }
        certificates_.push_back(std::move(certificate));
    }
}

void TrustStore::addCertificatesFromFile(const std::string& path) {
    std::unordered_set<std::string> seen;
    std::vector<UniqueX509> read;
    if (readCertificates(path, seen, read) == 0) {
        throw std::runtime_error("no certificate in " + path);
    }
    for (auto& certificate : read) {
        add(std::move(certificate));
    }
}

void TrustStore::addSystemCertificates(Usage /*usage*/, bool required) {
    std::unordered_set<std::string> seen;
    std::vector<UniqueX509> read;
    std::size_t found = 0;
    const auto tryFile = [&](const std::string& path) {
        try {
            found += readCertificates(path, seen, read);
        } catch (const std::runtime_error&) {
            // A missing or unreadable file is no error here: the system may keep its
            // certificates in the directory only.
        }
    };

    const std::string file =
        fromEnvironmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    if (!file.empty()) {
        tryFile(file);
    }

    // On Debian each certificate sits in the directory under its own name and under one or
    // more hash links; each file is opened once, told apart by device and inode.
    std::set<std::pair<dev_t, ino_t>> readFiles;
    const std::string directories =
        fromEnvironmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    for (const auto& directory : splitDirectoryList(directories)) {
        std::error_code error;
        std::filesystem::directory_iterator it(directory, error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            const std::string path = it->path().string();
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                !readFiles.emplace(status.st_dev, status.st_ino).second) {
                continue;
            }
            tryFile(path);
        }
    }

    for (auto& certificate : read) {
        add(std::move(certificate));
    }
    if (required && found == 0) {
        throw std::runtime_error("no trusted certificate found in " + file + " or " + directories);
    }
}

void attachTrustStoreToSSLCTX(const TrustStore& store, ssl_ctx_st* context) {
    if (context == nullptr) {
        throw std::runtime_error("no TLS context to attach the trust store to");
    }
    X509_STORE* target = SSL_CTX_get_cert_store(context);
    if (target == nullptr) {
        throw std::runtime_error("TLS context has no certificate store");
    }
    for (const UniqueX509& certificate : store.certificates()) {
        // The store takes its own reference; ours stays with the TrustStore.
        if (X509_STORE_add_cert(target, certificate.get()) == 1) {
            continue;
        }
        const unsigned long code = ERR_peek_last_error();
        if (ERR_GET_LIB(code) == ERR_LIB_X509 &&
            ERR_GET_REASON(code) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
            ERR_clear_error();
            continue;
        }
        const std::string reason = lastOpenSslError();
        ERR_clear_error();
        throw std::runtime_error("cannot add a certificate to the TLS context: " + reason);
    }
}

std::string pemText(const TrustStore& store) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out) {
        throw std::bad_alloc();
    }
    for (const UniqueX509& certificate : store.certificates()) {
        if (PEM_write_bio_X509(out.get(), certificate.get()) != 1) {
            const std::string reason = lastOpenSslError();
            ERR_clear_error();
            throw std::runtime_error("cannot encode a trusted certificate: " + reason);
        }
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace foundation::certificates
