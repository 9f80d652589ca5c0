// The bundle-context entry point the framework calls when it loads the library.
#include <cppmicroservices/BundleInitialization.h>

CPPMICROSERVICES_INITIALIZE_BUNDLE
