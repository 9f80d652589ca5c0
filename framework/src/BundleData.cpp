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

}  // namespace cppmicroservices::detail
