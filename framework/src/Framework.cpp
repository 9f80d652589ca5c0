/*
 * Puts the public Framework handle on top of FrameworkCore: calls go through the bundle's data to
 * its core, and the factory wraps a newly created system bundle.
 */
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>

#include "BundleData.hpp"
#include "FrameworkCore.hpp"

#include <stdexcept>

namespace cppmicroservices {

Framework::Framework(const Bundle& b) : Bundle(b) {
    // FrameworkCore::Create gives id 0 to the system bundle, so any other bundle is refused.
    if (!d_ || d_->id != 0) {
        throw std::invalid_argument("the bundle is not a framework");
    }
}

void Framework::Init() {
    Data().Core()->Init();
}

FrameworkEvent Framework::WaitForStop(const std::chrono::milliseconds& timeout) {
    return FrameworkEvent(Data().Core()->WaitForStop(timeout));
}

// Both arguments are ignored; the result equals that of the overload without parameters.
Framework FrameworkFactory::NewFramework(const FrameworkConfiguration&, std::ostream*) {
    return NewFramework();
}

Framework FrameworkFactory::NewFramework() {
    return Framework(Bundle(detail::FrameworkCore::Create()));
}

}  // namespace cppmicroservices
