#pragma once

#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace bundletest {

/// The bundle library opened as the DS runtime opens it, and its two component entry points.
/// Closed with the object, or earlier by close(), as a runtime that unloads bundles would.
/// Distinct objects: safe. Shared objects: unsafe.
class BundleEntryPoints {
public:
    using ComponentInstance = cppmicroservices::service::component::detail::ComponentInstance;
    using NewInstanceFn = ComponentInstance* (*)();
    using DeleteInstanceFn = void (*)(ComponentInstance*);

    BundleEntryPoints()
        : library_(dlopen(HTTPCLIENT_BUNDLE_PATH, RTLD_LAZY | RTLD_LOCAL), &dlclose) {
        if (!library_) {
            throw std::runtime_error(dlerror());
        }
        newInstance =
            entryPoint<NewInstanceFn>("NewInstance_foundation_httpclient_core_curl_CurlHttpClient");
        deleteInstance = entryPoint<DeleteInstanceFn>(
            "DeleteInstance_foundation_httpclient_core_curl_CurlHttpClient");
    }

    /// Drops this object's reference to the library; the entry points are unusable afterwards.
    void close() {
        library_.reset();
        newInstance = nullptr;
        deleteInstance = nullptr;
    }

    /// Whether the bundle library is mapped in this process, by whoever opened it.
    static bool isLoaded() {
        void* handle = dlopen(HTTPCLIENT_BUNDLE_PATH, RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle);  // the reference RTLD_NOLOAD took
        }
        return handle != nullptr;
    }

    NewInstanceFn newInstance = nullptr;
    DeleteInstanceFn deleteInstance = nullptr;

private:
    template <class Fn>
    Fn entryPoint(const char* name) const {
        void* symbol = dlsym(library_.get(), name);
        if (!symbol) {
            throw std::runtime_error(std::string("no entry point ") + name);
        }
        Fn fn;
        static_assert(sizeof(fn) == sizeof(symbol));
        std::memcpy(&fn, &symbol, sizeof(fn));
        return fn;
    }

    std::unique_ptr<void, int (*)(void*)> library_;
};

}  // namespace bundletest
