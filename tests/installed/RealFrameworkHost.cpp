// A host of a real CppMicroServices: starts the framework, installs and starts the framework's
// own Declarative Services bundle, lists the bundles and stops. Built with its prefix's include
// folder on the path ahead of the framework's own, as /usr/local/include is for every host, it
// must still get the real headers, whatever else is installed in that prefix.
//   real_framework_host DS_BUNDLE
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/GlobalConfig.h>

#include <chrono>
#include <exception>
#include <iostream>

// Only a real installation's configuration header says which release it is.
#if !defined(CppMicroServices_VERSION_MAJOR) || CppMicroServices_VERSION_MAJOR != 3
#error "these are not the headers of a real CppMicroServices 3"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: real_framework_host DS_BUNDLE\n";
        return 2;
    }
    try {
        auto framework = cppmicroservices::FrameworkFactory().NewFramework();
        framework.Start();
        auto context = framework.GetBundleContext();
        bool dsActive = false;
        for (auto& bundle : context.InstallBundles(argv[1])) {
            bundle.Start();
            dsActive = dsActive || bundle.GetState() == cppmicroservices::Bundle::STATE_ACTIVE;
        }
        for (const auto& bundle : context.GetBundles()) {
            std::cout << bundle.GetSymbolicName() << " " << bundle.GetVersion().ToString() << "\n";
        }
        framework.Stop();
        framework.WaitForStop(std::chrono::milliseconds::zero());
        if (!dsActive) {
            std::cerr << "real_framework_host: " << argv[1] << " did not become active\n";
            return 1;
        }
        std::cout << "CppMicroServices " << CppMicroServices_VERSION_STR
                  << ": started and stopped\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "real_framework_host: " << e.what() << "\n";
        return 1;
    }
}
