#ifndef CPPMICROSERVICES_BUNDLE_H
#define CPPMICROSERVICES_BUNDLE_H

#include <cppmicroservices/Any.h>
#include <cppmicroservices/GlobalConfig.h>

#include <memory>
#include <string>

namespace cppmicroservices {

class BundleContext;
namespace detail {
struct BundleData;
}

/// A handle to one installed bundle (or, as Framework, to the framework itself). Copies refer
/// to the same bundle; a default-constructed handle is invalid.
/// Distinct objects: safe. Shared objects: safe.
class Bundle {
public:
    enum State : unsigned {
        STATE_INSTALLED = 0x01,
        STATE_RESOLVED = 0x02,
        STATE_STARTING = 0x04,
        STATE_STOPPING = 0x08,
        STATE_ACTIVE = 0x10,
    };

    Bundle() noexcept = default;
    /// Used by the framework; hosts get bundles from InstallBundles.
    explicit Bundle(std::shared_ptr<detail::BundleData> data) noexcept;
    virtual ~Bundle() = default;
    Bundle(const Bundle&) = default;
    Bundle& operator=(const Bundle&) = default;
    Bundle(Bundle&&) noexcept = default;
    Bundle& operator=(Bundle&&) noexcept = default;

    explicit operator bool() const noexcept { return static_cast<bool>(d_); }
    bool operator==(const Bundle& other) const noexcept { return d_ == other.d_; }
    bool operator!=(const Bundle& other) const noexcept { return d_ != other.d_; }

    /// Starts the bundle: its Declarative-Services components become available. Starting an
    /// active bundle does nothing.
    /// @throws std::runtime_error for an invalid component description in the manifest (the
    ///         message names the library), std::logic_error when the framework is not running.
    void Start();
    /// Stops the bundle: every service it registered, its components' services included, is
    /// unregistered. Service objects still held by consumers stay usable until released.
    void Stop();

    State GetState() const;
    long GetBundleId() const;
    std::string GetSymbolicName() const;
    /// The library path the bundle was installed from.
    std::string GetLocation() const;
    /// Valid while the bundle is active; invalid otherwise.
    BundleContext GetBundleContext() const;

    const std::shared_ptr<detail::BundleData>& GetData() const noexcept { return d_; }

protected:
    const detail::BundleData& Data() const;

    std::shared_ptr<detail::BundleData> d_;
};

}  // namespace cppmicroservices

#endif
