// The built bundle library as a framework sees it on disk: the manifest archive in its
// ".us_resources" section, the labels around it, and the names it exports.
#include "ElfImage.hpp"

#include <elf.h>

#include <gtest/gtest.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bundletest {
namespace {

constexpr const char* BUNDLE = HTTPCLIENT_BUNDLE_PATH;
const std::string SYMBOLIC_NAME = "com_quillmark_httpclient_core_implementation";

// Closes the archive without writing anything back, which suits one opened read-only.
struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// The archive reads from bytes in place, as the 0 passed for freep means that libzip neither
// copies nor frees them. The caller must keep them alive until the archive is closed.
ZipArchive openArchive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        throw std::runtime_error(zip_error_strerror(&error));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it.
        zip_source_free(source);
        // Copied first, because zip_error_fini may free the text.
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error(message);
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

// size is the uncompressed length from the entry's stat, and the text is sized for it up front.
std::string readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0),
                                                           &zip_fclose);
    if (!file) {
        throw std::runtime_error(zip_strerror(archive));
    }
    std::string text(size, '\0');
    // zip_fread returns -1 on failure, so the comparison is signed and catches errors as well as
    // short reads.
    if (zip_fread(file.get(), text.data(), size) != static_cast<zip_int64_t>(size)) {
        throw std::runtime_error("short read of a zip entry");
    }
    return text;
}

nlohmann::json expectedManifest() {
    auto manifest = nlohmann::json::parse(R"({
      "bundle.activator": false,
      "bundle.symbolic_name": "com_quillmark_httpclient_core_implementation",
      "bundle.vendor": "The Quillmark, Inc.",
      "zq": {
        "clientdir": "foundation/httpclient_core/implementation",
        "component": {"name": "foundation/httpclient_core/implementation"},
        "module": {"name": "httpclient_core_implementation"}
      },
      "scr": {
        "version": 1,
        "components": [{
          "implementation-class": "foundation::httpclient_core::curl::CurlHttpClient",
          "inject-references": true,
          "references": [
            {"name": "libcurlInitializer",
             "interface": "foundation::httpclient_core::libcurlinitializer::LibCurlInitializer",
             "policy": "static"},
            {"name": "ProxySelector", "interface": "foundation::httpproxy::ProxySelector",
             "policy": "static"},
            {"name": "Logger", "interface": "cppmicroservices::logservice::LogService",
             "policy": "static"}
          ],
          "service": {"interfaces": ["foundation::httpclient_core::HttpClient"],
                      "scope": "prototype"}
        }]
      }
    })");
    manifest["zq"]["installpath"] =
        std::string("bin/") + HTTPCLIENT_PLATFORM_TAG +
        "/foundation/httpclient/foundation/httpclient_core/implementation/" +
        std::filesystem::path(BUNDLE).filename().string();
    return manifest;
}

TEST(BundleArchiveTest, HoldsTheBundleFolderAndItsDeflatedManifest) {
    const ElfImage image(BUNDLE);
    const auto archive = openArchive(image.section(".us_resources"));
    ASSERT_EQ(zip_get_num_entries(archive.get(), 0), 2);

    std::vector<std::string> names;
    nlohmann::json manifest;
    for (zip_uint64_t i = 0; i < 2; ++i) {
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive.get(), i, 0, &stat), 0);
        names.emplace_back(stat.name);
        if (names.back() == SYMBOLIC_NAME + "/manifest.json") {
            EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
            manifest = nlohmann::json::parse(readEntry(archive.get(), i, stat.size));
        }
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{SYMBOLIC_NAME + "/", SYMBOLIC_NAME + "/manifest.json"}));
    EXPECT_EQ(manifest, expectedManifest());
}

TEST(BundleArchiveTest, LabelsMarkTheArchiveInTheLoadedLibrary) {
    const ElfImage image(BUNDLE);
    const auto section = image.section(".us_resources");

    std::unique_ptr<void, int (*)(void*)> library(dlopen(BUNDLE, RTLD_LAZY | RTLD_LOCAL), &dlclose);
    ASSERT_TRUE(library) << dlerror();
    const auto label = [&](const char* suffix) {
        return static_cast<const char*>(
            dlsym(library.get(), ("_binary_" + SYMBOLIC_NAME + "_zip_" + suffix).c_str()));
    };
    const char* start = label("start");
    const char* end = label("end");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string_view(start, static_cast<std::size_t>(end - start)), section);
    // The size label is an absolute symbol: its value is the size itself.
    const auto symbols = image.definedDynamicSymbols();
    const auto size = symbols.find("_binary_" + SYMBOLIC_NAME + "_zip_size");
    ASSERT_NE(size, symbols.end());
    EXPECT_EQ(size->second, section.size());
}

TEST(BundleExportsTest, AreOnlyTheEntryPointsAndTheArchiveLabels) {
    const std::set<std::string> expected{
        "NewInstance_foundation_httpclient_core_curl_CurlHttpClient",
        "DeleteInstance_foundation_httpclient_core_curl_CurlHttpClient",
        "_us_set_bundle_context_instance_" + SYMBOLIC_NAME,
        "_binary_" + SYMBOLIC_NAME + "_zip_start",
        "_binary_" + SYMBOLIC_NAME + "_zip_end",
        "_binary_" + SYMBOLIC_NAME + "_zip_size",
    };
    std::set<std::string> exported;
    for (const auto& [name, value] : ElfImage(BUNDLE).definedDynamicSymbols()) {
        exported.insert(name);
    }
    EXPECT_EQ(exported, expected);
}

// The bundle is loaded with dlopen: dynamic TLS there is allocated through __tls_get_addr, whose
// blocks LeakSanitizer misreads at exit (the build asks for static TLS; see the bundle's
// CMakeLists.txt). A thread_local that escaped that setting would show as these relocations.
TEST(BundleExportsTest, UseNoDynamicThreadLocalStorage) {
#if defined(__x86_64__)
    const auto types = ElfImage(BUNDLE).dynamicRelocationTypes();
    EXPECT_FALSE(types.count(R_X86_64_DTPMOD64)) << "a thread_local in dynamic TLS";
    EXPECT_FALSE(types.count(R_X86_64_DTPOFF64)) << "a thread_local in dynamic TLS";
    EXPECT_TRUE(types.count(R_X86_64_TPOFF64)) << "no static TLS at all: is this the bundle?";
#else
    GTEST_SKIP() << "relocation types are checked on x86-64 only";
#endif
}

}  // namespace
}  // namespace bundletest
