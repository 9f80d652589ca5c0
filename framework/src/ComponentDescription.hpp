#ifndef CPPMICROSERVICES_STANDIN_COMPONENTDESCRIPTION_HPP
#define CPPMICROSERVICES_STANDIN_COMPONENTDESCRIPTION_HPP

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace cppmicroservices::detail {

/// One entry of a component's "references".
struct ReferenceDescription {
    std::string name;
    std::string interfaceId;
    bool mandatory = true;  // cardinality 1..1 or 1..n
    bool multiple = false;  // cardinality 0..n or 1..n
};

/// One entry of the manifest's "scr" / "components".
struct ComponentDescription {
    std::string name;
    std::string implementationClass;
    std::vector<std::string> interfaces;
    std::string scope;
    std::vector<ReferenceDescription> references;

    const ReferenceDescription* FindReference(const std::string& refName) const;
    /// "NewInstance_" / "DeleteInstance_" followed by this.
    std::string EntryPointSuffix() const;
};

/// The enabled components of a bundle manifest; none when it has no "scr" section.
/// @throws std::runtime_error naming location for an unsupported "scr" version or an invalid
///         component description.
std::vector<ComponentDescription> ParseComponentDescriptions(const nlohmann::json& manifest,
                                                             const std::string& location);

}  // namespace cppmicroservices::detail

#endif
