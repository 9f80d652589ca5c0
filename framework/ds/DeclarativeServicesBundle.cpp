// The stand-in framework's Declarative-Services bundle holds no code of its own: the runtime is
// part of the framework library. The bundle exists so that a host installs and starts the
// runtime bundle the same way with either framework.
#include <cppmicroservices/BundleInitialization.h>

CPPMICROSERVICES_INITIALIZE_BUNDLE
