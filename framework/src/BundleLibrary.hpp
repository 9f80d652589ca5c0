#ifndef CPPMICROSERVICES_STANDIN_BUNDLELIBRARY_HPP
#define CPPMICROSERVICES_STANDIN_BUNDLELIBRARY_HPP

#include <string>

namespace cppmicroservices::detail {

/// A bundle's shared library, loaded with dlopen and closed when the object goes. Component
/// instances share ownership so that their code stays mapped until the last one is deleted.
/// Distinct objects: safe. Shared objects: safe.
class BundleLibrary {
public:
    /// @throws std::runtime_error naming the location and dlerror's text.
    explicit BundleLibrary(const std::string& location);
    ~BundleLibrary();
    BundleLibrary(const BundleLibrary&) = delete;
    BundleLibrary& operator=(const BundleLibrary&) = delete;

    /// @throws std::runtime_error when the library does not export name.
    void* Symbol(const std::string& name) const;

    const std::string& Location() const noexcept { return location_; }

private:
    std::string location_;
    void* handle_;
};

}  // namespace cppmicroservices::detail

#endif
