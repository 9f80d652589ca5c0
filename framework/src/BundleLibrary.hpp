#ifndef CPPMICROSERVICES_STANDIN_BUNDLELIBRARY_HPP
#define CPPMICROSERVICES_STANDIN_BUNDLELIBRARY_HPP

#include <string>

namespace cppmicroservices::detail {

/// A bundle's shared library, loaded with dlopen the first time a component of it is needed and
/// never unloaded: as the real DS runtime does, one handle per location serves the whole
/// process, across framework restarts. Values a host keeps from a bundle (its exceptions, the
/// objects it made) may still refer to its code after every framework has stopped.
/// Distinct objects: safe. Shared objects: safe (read-only once loaded).
class BundleLibrary {
public:
    /// The library at the location, loaded by the first call for it. The reference stays valid
    /// for the life of the process.
    /// @throws std::runtime_error naming the location and dlerror's text.
    static const BundleLibrary& Load(const std::string& location);

    BundleLibrary(const BundleLibrary&) = delete;
    BundleLibrary& operator=(const BundleLibrary&) = delete;

    /// @throws std::runtime_error when the library does not export name.
    void* Symbol(const std::string& name) const;

    const std::string& Location() const noexcept { return location_; }

private:
    BundleLibrary(std::string location, void* handle) noexcept
        : location_(std::move(location)), handle_(handle) {}

    std::string location_;
    void* handle_;
};

}  // namespace cppmicroservices::detail

#endif
