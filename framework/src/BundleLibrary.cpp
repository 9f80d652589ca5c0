#include "BundleLibrary.hpp"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace cppmicroservices::detail {

const BundleLibrary& BundleLibrary::Load(const std::string& location) {
    static std::mutex mutex;
    // Never destroyed, so that no library is closed while the process ends either: code that
    // runs at exit (a host's static objects) may still hold what a bundle made.
    static auto* const loaded = new std::map<std::string, std::unique_ptr<BundleLibrary>>();
    std::lock_guard<std::mutex> lock(mutex);
    auto& entry = (*loaded)[location];
    if (!entry) {
        void* handle = dlopen(location.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            loaded->erase(location);
            throw std::runtime_error("cannot load bundle library '" + location +
                                     "': " + (error ? error : "unknown dlopen error"));
        }
        entry.reset(new BundleLibrary(location, handle));
    }
    return *entry;
}

void* BundleLibrary::Symbol(const std::string& name) const {
    dlerror();
    void* symbol = dlsym(handle_, name.c_str());
    // A symbol whose address is null counts as missing too, so callers get a usable address or an
    // exception.
    if (!symbol) {
        throw std::runtime_error("bundle library '" + location_ + "' has no entry point " + name);
    }
    return symbol;
}

}  // namespace cppmicroservices::detail
