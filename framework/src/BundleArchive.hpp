#ifndef CPPMICROSERVICES_STANDIN_BUNDLEARCHIVE_HPP
#define CPPMICROSERVICES_STANDIN_BUNDLEARCHIVE_HPP

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace cppmicroservices::detail {

/// One bundle found in a library's archive: a top-level folder with its manifest.json.
struct BundleManifest {
    std::string symbolicName;
    nlohmann::json manifest;
};

/// Reads the bundles of the zip archive embedded in the library at location: the ELF section
/// ".us_resources", or else a zip archive appended to the file. The library is not loaded.
/// @throws std::runtime_error when the file is missing or unreadable,
///         when there is no archive, it is not a valid zip, or a manifest is missing or malformed.
std::vector<BundleManifest> ReadBundleManifests(const std::string& location);

}  // namespace cppmicroservices::detail

#endif
