#ifndef CPPMICROSERVICES_GLOBALCONFIG_H
#define CPPMICROSERVICES_GLOBALCONFIG_H

/// Symbol visibility for bundles built with -fvisibility=hidden: only names marked
/// US_ABI_EXPORT (the extern "C" entry points) leave the shared library.
#define US_ABI_EXPORT __attribute__((__visibility__("default")))
#define US_ABI_LOCAL __attribute__((__visibility__("hidden")))

// Two levels so that macro arguments such as US_BUNDLE_NAME expand before pasting.
#define US_CONCAT_IMPL(a, b) a##b
#define US_CONCAT(a, b) US_CONCAT_IMPL(a, b)
#define US_STR_IMPL(x) #x
#define US_STR(x) US_STR_IMPL(x)

#endif
