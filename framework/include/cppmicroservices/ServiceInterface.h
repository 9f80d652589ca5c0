#ifndef CPPMICROSERVICES_SERVICEINTERFACE_H
#define CPPMICROSERVICES_SERVICEINTERFACE_H

#include <cppmicroservices/GlobalConfig.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>

namespace cppmicroservices {
namespace detail {

/// The demangled name of a type, without a leading "::".
inline std::string DemangledTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    if (name.compare(0, 2, "::") == 0) {
        name.erase(0, 2);
    }
    return name;
}

}  // namespace detail
}  // namespace cppmicroservices

/// The name a service interface is registered under: the type's fully qualified name, e.g.
/// "cppmicroservices::logservice::LogService"; "" for void. Thread-safe.
template <class T>
const std::string& us_service_interface_iid() {
    static const std::string name = cppmicroservices::detail::DemangledTypeName(typeid(T));
    return name;
}

template <>
inline const std::string& us_service_interface_iid<void>() {
    static const std::string empty;
    return empty;
}

namespace cppmicroservices {

/// One service object seen through each interface it is registered under: interface name to
/// the object, already converted to that interface and then to void.
using InterfaceMap = std::unordered_map<std::string, std::shared_ptr<void>>;
using InterfaceMapPtr = std::shared_ptr<InterfaceMap>;
using InterfaceMapConstPtr = std::shared_ptr<const InterfaceMap>;

/// Builds an InterfaceMap for an object that implements every interface in Interfaces.
/// @throws std::invalid_argument for a null object.
template <class... Interfaces>
class MakeInterfaceMap {
public:
    template <class Impl>
    explicit MakeInterfaceMap(const std::shared_ptr<Impl>& impl)
        : map_(std::make_shared<InterfaceMap>()) {
        static_assert(sizeof...(Interfaces) > 0, "at least one interface is needed");
        if (!impl) {
            throw std::invalid_argument("MakeInterfaceMap: the service object is null");
        }
        (map_->emplace(us_service_interface_iid<Interfaces>(),
                       std::static_pointer_cast<void>(std::shared_ptr<Interfaces>(impl))),
         ...);
    }

    operator InterfaceMapPtr() const { return map_; }
    operator InterfaceMapConstPtr() const { return map_; }

private:
    InterfaceMapPtr map_;
};

/// The entry for interface I, or null when the map lacks it.
template <class I>
std::shared_ptr<I> ExtractInterface(const InterfaceMapConstPtr& map) {
    if (!map) {
        return nullptr;
    }
    auto it = map->find(us_service_interface_iid<I>());
    return it == map->end() ? nullptr : std::static_pointer_cast<I>(it->second);
}

/// The entry for the named interface, or null when the map lacks it.
inline std::shared_ptr<void> ExtractInterface(const InterfaceMapConstPtr& map,
                                              const std::string& interfaceId) {
    if (!map) {
        return nullptr;
    }
    auto it = map->find(interfaceId);
    return it == map->end() ? nullptr : it->second;
}

}  // namespace cppmicroservices

#endif
