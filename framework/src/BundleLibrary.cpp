/*
 * Wraps a dlopen handle: the constructor opens the library or throws, Symbol looks up entry
 * points, and the destructor closes it.
 */
#include "BundleLibrary.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace cppmicroservices::detail {

BundleLibrary::BundleLibrary(const std::string& location)
    : location_(location), handle_(dlopen(location.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
    if (!handle_) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load bundle library '" + location +
                                 "': " + (error ? error : "unknown dlopen error"));
    }
}

BundleLibrary::~BundleLibrary() {
    // The handle is never null here, because a constructor that throws leaves no object to
    // destroy.
    dlclose(handle_);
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
