#include "FrameworkFixture.hpp"

#include <zip.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace framework_test {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies of a plain shared library with a zip archive appended: still loadable, and the
// framework's other way of finding an archive.
class AppendedBundleTest : public ::testing::Test {
protected:
    // For a parameterized test the name holds a slash, as in
    // "FailsClearlyNamingTheFile/MissingFile", so the path gains a level and create_directories
    // has to make both. The process id keeps test processes running at the same time apart;
    // remove_all clears what an earlier run with the same id left behind.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) /
               ("framework_test_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        framework_.Start();
        context_ = framework_.GetBundleContext();
    }
    // The framework stops before the library files it may have loaded are deleted.
    void TearDown() override {
        framework_.Stop();
        fs::remove_all(dir_);
    }

    // Returns the path of a new library file whose tail is the archive. Entry names must not be
    // empty, since back() is called on each, and the list must not be empty either: libzip writes
    // no file for an archive without entries.
    std::string MakeBundleFile(const std::string& name, const Entries& entries) const {
        const auto zipPath = dir_ / (name + ".zip");
        int error = 0;
        zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto& [entry, text] : entries) {
            // A trailing slash marks a folder. It is cut off because zip_dir_add appends its own,
            // so "first/" is passed as "first" and stored as "first/".
            if (entry.back() == '/') {
                EXPECT_GE(zip_dir_add(archive, entry.substr(0, entry.size() - 1).c_str(), 0), 0);
                continue;
            }
            // The final 0 leaves the text owned by the caller. libzip keeps only the pointer and
            // reads the bytes in zip_close, so the entries have to outlive that call.
            zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
            EXPECT_GE(zip_file_add(archive, entry.c_str(), source, 0), 0);
        }
        // The archive reaches the disk here, so this has to come before the file is read back
        // below.
        EXPECT_EQ(zip_close(archive), 0);

        const auto libraryPath = dir_ / (name + ".so");
        // copy_file throws when the target exists, so a name can be used once per test directory.
        fs::copy_file(FRAMEWORK_TEST_PLAIN_LIBRARY, libraryPath);
        std::ifstream zipFile(zipPath, std::ios::binary);
        // Append mode keeps the library's bytes in front and puts the zip's end record at the end
        // of the file, where zip readers look for it.
        std::ofstream library(libraryPath, std::ios::binary | std::ios::app);
        library << zipFile.rdbuf();
        return libraryPath.string();
    }

    fs::path dir_;
    cppmicroservices::Framework framework_ = cppmicroservices::FrameworkFactory().NewFramework();
    cppmicroservices::BundleContext context_;
};

// Three entries make two bundles: "first/" has a folder entry of its own, while "second" exists
// only as part of its manifest's path. Both bundles report the same file as their location.
TEST_F(AppendedBundleTest, EveryTopLevelFolderIsOneBundle) {
    const auto location =
        MakeBundleFile("two", {{"first/", ""},
                               {"first/manifest.json", R"({"bundle.symbolic_name": "first"})"},
                               {"second/manifest.json", R"({"bundle.symbolic_name": "second"})"}});
    const auto bundles = context_.InstallBundles(location);
    ASSERT_EQ(bundles.size(), 2u);
    EXPECT_EQ(bundles[0].GetSymbolicName(), "first");
    EXPECT_EQ(bundles[1].GetSymbolicName(), "second");
    EXPECT_EQ(bundles[1].GetLocation(), location);
}

// A broken archive can claim any size for an entry; the claim alone must not make the host
// allocate it.
TEST_F(AppendedBundleTest, ManifestClaimingGigabytesIsRefused) {
    const auto location =
        MakeBundleFile("huge", {{"huge/manifest.json", R"({"bundle.symbolic_name": "huge"})"}});
    std::string bytes;
    {
        std::ifstream in(location, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The signature of a central directory header. Searching from the end finds the archive's
    // single header even if the library's bytes happen to contain the same four.
    const auto entry = bytes.rfind("PK\x01\x02");
    ASSERT_NE(entry, std::string::npos);
    // The uncompressed size sits 24 bytes into that header, low byte first, so 00 00 00 f0 reads
    // as about 3.75 GiB. The explicit length 4 keeps the zero bytes, and replacing four bytes by
    // four leaves later offsets valid.
    bytes.replace(entry + 24, 4, std::string("\x00\x00\x00\xf0", 4));  // size 0xf0000000
    // The temporary stream closes at the end of this statement, so the changed file is complete
    // before it is installed.
    std::ofstream(location, std::ios::binary | std::ios::trunc) << bytes;

    try {
        context_.InstallBundles(location);
        ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("huge/manifest.json"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("is larger than"));
    }
}

// The step that has to throw; the steps before it must succeed.
enum class Stage { kInstall, kStart, kGetService };

struct BrokenBundle {
    std::string name;
    Entries entries;  // none: the file does not exist; an empty entry list: no archive
    // Checked before the entries, which are then ignored.
    bool missingFile;
    Stage stage;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const BrokenBundle& bundle, std::ostream* os) {
    *os << bundle.name;
}

class BrokenBundleTest : public AppendedBundleTest,
                         public ::testing::WithParamInterface<BrokenBundle> {};

constexpr char MISSING_ENTRY_POINT[] = R"({
  "bundle.symbolic_name": "missing_entry",
  "scr": {"version": 1, "components": [{
    "implementation-class": "framework_test::Missing",
    "service": {"interfaces": ["framework_test::Counter"]}}]}})";

TEST_P(BrokenBundleTest, FailsClearlyNamingTheFile) {
    const auto& param = GetParam();
    std::string location;
    if (param.missingFile) {
        location = (dir_ / "does_not_exist.so").string();
    } else if (param.entries.empty()) {
        location = FRAMEWORK_TEST_PLAIN_LIBRARY;
    } else {
        location = MakeBundleFile(param.name, param.entries);
    }

    // A failed ASSERT returns from the lambda only, so a step that wrongly succeeds also reports
    // "no exception" below. For kStart the first check passes, Start() should throw, and the
    // second check is reached only if it did not.
    const auto attempt = [&] {
        auto bundles = context_.InstallBundles(location);
        ASSERT_EQ(param.stage == Stage::kInstall, false) << "installed";
        bundles.front().Start();
        ASSERT_EQ(param.stage == Stage::kStart, false) << "started";
        auto ref = context_.GetServiceReference<Counter>();
        ASSERT_TRUE(ref);
        context_.GetServiceObjects(ref).GetService();
    };
    try {
        attempt();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // A missing file is a runtime_error too, as the real framework reports it.
        EXPECT_THAT(e.what(), ::testing::HasSubstr(location));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(param.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenBundleTest,
    ::testing::Values(
        BrokenBundle{"MissingFile", {}, true, Stage::kInstall, "does not exist"},
        BrokenBundle{"NoArchive", {}, false, Stage::kInstall, "holds no bundle archive"},
        BrokenBundle{"MalformedJson",
                     {{"broken/", ""}, {"broken/manifest.json", R"({"bundle.symbolic_name": )"}},
                     false,
                     Stage::kInstall,
                     "malformed manifest broken/manifest.json"},
        BrokenBundle{"NoSymbolicName",
                     {{"anonymous/manifest.json", R"({"bundle.activator": false})"}},
                     false,
                     Stage::kInstall,
                     "\"bundle.symbolic_name\" must be a non-empty string"},
        BrokenBundle{"FolderWithoutManifest",
                     {{"empty/", ""}, {"empty/readme.txt", "x"}},
                     false,
                     Stage::kInstall,
                     "has no empty/manifest.json"},
        BrokenBundle{
            "ScrVersion2",
            {{"scr2/manifest.json",
              R"({"bundle.symbolic_name": "scr2", "scr": {"version": 2, "components": []}})"}},
            false,
            Stage::kStart,
            "unsupported \"scr\" version 2"},
        BrokenBundle{"ComponentWithoutClass",
                     {{"noclass/manifest.json",
                       R"({"bundle.symbolic_name": "noclass", "scr": {"version": 1,
                           "components": [{"service": {"interfaces": ["a::B"]}}]}})"}},
                     false,
                     Stage::kStart,
                     "lacks \"implementation-class\""},
        BrokenBundle{"MissingEntryPoint",
                     {{"missing_entry/manifest.json", MISSING_ENTRY_POINT}},
                     false,
                     Stage::kGetService,
                     "has no entry point NewInstance_framework_test_Missing"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace framework_test
