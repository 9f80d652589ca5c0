#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bundletest {

/// A 64-bit ELF file read into memory, for looking at a library the way the framework does:
/// without loading it.
/// Distinct objects: safe. Shared objects: safe (read-only after construction).
class ElfImage {
public:
    /// @throws std::runtime_error when the file cannot be read or is not a 64-bit ELF file.
    explicit ElfImage(const std::string& path);

    /// The bytes of the named section. @throws std::runtime_error when there is none.
    std::string_view section(std::string_view name) const;
    /// The symbols the dynamic symbol table defines (what the library exports), by name, with
    /// their values.
    std::map<std::string, std::uint64_t> definedDynamicSymbols() const;
    /// The relocation types the dynamic loader applies (those of the SHT_RELA sections that
    /// refer to the dynamic symbol table), each once.
    std::set<std::uint32_t> dynamicRelocationTypes() const;

private:
    struct Section {
        std::string name;
        unsigned type;
        std::size_t offset;
        std::size_t size;
        unsigned link;
    };

    std::string_view bytes(std::size_t offset, std::size_t size) const;

    std::string path_;
    std::vector<char> data_;
    std::vector<Section> sections_;
};

}  // namespace bundletest
