// Arbitrary bytes as a bundle library file, read the way the framework reads one at install:
// the zip archive from the ".us_resources" section of an ELF file or appended to the file, the
// manifest of every bundle folder in it, and the component descriptions of each manifest. A
// broken file must end in an exception, never in a crash, a hang or an outsized allocation.
#include "BundleArchive.hpp"
#include "ComponentDescription.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bundle archive fuzzer: %s\n", what);
    std::abort();
}

// One file per fuzzing process, rewritten for every input and removed at exit.
class ScratchFile {
public:
    ScratchFile() {
        char name[] = "/tmp/fuzz-bundle-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            fail("cannot create a scratch file");
        }
        ::close(fd);
        path_ = name;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& write(const std::uint8_t* data, std::size_t size) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            fail("cannot write the scratch file");
        }
        return path_;
    }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file;
    const std::string& location = file.write(data, size);
    try {
        for (const auto& bundle : cppmicroservices::detail::ReadBundleManifests(location)) {
            if (bundle.symbolicName.empty() || !bundle.manifest.is_object()) {
                fail("a bundle without name or without an object manifest was read");
            }
            for (const auto& component :
                 cppmicroservices::detail::ParseComponentDescriptions(bundle.manifest, location)) {
                if (component.implementationClass.empty() || component.interfaces.empty()) {
                    fail("a component without class or interfaces was read");
                }
                (void)component.EntryPointSuffix();
            }
        }
    } catch (const std::exception&) {
        // What the framework reports for a broken bundle file.
    }
    return 0;
}
