#ifndef CPPMICROSERVICES_BUNDLEINITIALIZATION_H
#define CPPMICROSERVICES_BUNDLEINITIALIZATION_H

#include <cppmicroservices/GlobalConfig.h>

#include <atomic>

#ifndef US_BUNDLE_NAME
#error "US_BUNDLE_NAME must be defined to the bundle's symbolic name (a bare token)"
#endif

namespace cppmicroservices {
/// Opaque to bundles: they only store and hand back the pointer.
class BundleContextPrivate;
}  // namespace cppmicroservices

#define CPPMICROSERVICES_INITIALIZE_BUNDLE_IMPL(name)                                             \
    US_ABI_LOCAL std::atomic<cppmicroservices::BundleContextPrivate*> US_CONCAT(                  \
        us_bundle_context_instance_, name){nullptr};                                              \
    extern "C" US_ABI_LOCAL cppmicroservices::BundleContextPrivate* US_CONCAT(                    \
        _us_get_bundle_context_instance_, name)() {                                               \
        return US_CONCAT(us_bundle_context_instance_, name).load();                               \
    }                                                                                             \
    extern "C" US_ABI_EXPORT void US_CONCAT(_us_set_bundle_context_instance_,                     \
                                            name)(cppmicroservices::BundleContextPrivate * ctx) { \
        US_CONCAT(us_bundle_context_instance_, name).store(ctx);                                  \
    }

/// Defines the bundle-context variable and its two extern "C" accessors for the bundle named
/// by US_BUNDLE_NAME. Use once per bundle library, at namespace scope, without a semicolon.
#define CPPMICROSERVICES_INITIALIZE_BUNDLE CPPMICROSERVICES_INITIALIZE_BUNDLE_IMPL(US_BUNDLE_NAME)

#endif
