/*
 * Hands out a bundle's framework and shared library. The library object is made on first request
 * under a mutex and shared until released.
 */
#include "BundleData.hpp"

#include <stdexcept>

namespace cppmicroservices::detail {

std::shared_ptr<FrameworkCore> BundleData::Core() const {
    auto framework = core.lock();
    if (!framework) {
        throw std::runtime_error("the framework of bundle '" + symbolicName + "' no longer exists");
    }
    return framework;
}

std::shared_ptr<BundleLibrary> BundleData::Library() {
    std::lock_guard<std::mutex> lock(libraryMutex_);
    if (!library_) {
        library_ = std::make_shared<BundleLibrary>(location);
    }
    return library_;
}

void BundleData::ReleaseLibrary() {
    // Declared before the lock, so it is destroyed after the mutex is unlocked and a last
    // reference runs dlclose outside it.
    std::shared_ptr<BundleLibrary> library;
    std::lock_guard<std::mutex> lock(libraryMutex_);
    library.swap(library_);
}

}  // namespace cppmicroservices::detail
