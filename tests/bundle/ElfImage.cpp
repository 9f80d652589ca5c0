#include "ElfImage.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bundletest {
namespace {

// Copies the value out, because a structure in the file need not be aligned for T. There is no
// range check: the caller must make sure that sizeof(T) bytes follow the offset.
template <class T>
T readAt(std::string_view bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::string cString(std::string_view table, std::size_t offset) {
    if (offset >= table.size()) {
        throw std::runtime_error("string table offset out of range");
    }
    const auto end = table.find('\0', offset);
    // A string without a terminator ends with the table instead of running past it.
    return std::string(table.substr(offset, end == std::string_view::npos ? end : end - offset));
}

}  // namespace

ElfImage::ElfImage(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    // A file shorter than the header already fails in bytes, before the magic number is looked at.
    const auto header = readAt<Elf64_Ehdr>(bytes(0, sizeof(Elf64_Ehdr)), 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        throw std::runtime_error(path + " is not a 64-bit ELF file");
    }
    const auto table = bytes(header.e_shoff, std::size_t{header.e_shnum} * sizeof(Elf64_Shdr));
    std::vector<Elf64_Shdr> headers;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        headers.push_back(readAt<Elf64_Shdr>(table, i * sizeof(Elf64_Shdr)));
    }
    if (header.e_shstrndx >= headers.size()) {
        throw std::runtime_error(path + ": no section name table");
    }
    const auto& names = headers[header.e_shstrndx];
    const auto nameTable = bytes(names.sh_offset, names.sh_size);
    for (const auto& h : headers) {
        // SHT_NOBITS sections occupy no bytes in the file.
        sections_.push_back({cString(nameTable, h.sh_name), h.sh_type, h.sh_offset,
                             h.sh_type == SHT_NOBITS ? 0 : h.sh_size, h.sh_link});
    }
}

// Subtracting keeps the check from overflowing, as offset + size could. With 100 bytes of data,
// offset 90 and size 20 fail because 20 > 10, while offset 100 with size 0 gives an empty view.
std::string_view ElfImage::bytes(std::size_t offset, std::size_t size) const {
    if (offset > data_.size() || size > data_.size() - offset) {
        throw std::runtime_error(path_ + ": range beyond the end of the file");
    }
    return std::string_view(data_.data() + offset, size);
}

// Names need not be unique in an ELF file; the first match in table order is returned.
std::string_view ElfImage::section(std::string_view name) const {
    for (const auto& s : sections_) {
        if (s.name == name) {
            return bytes(s.offset, s.size);
        }
    }
    throw std::runtime_error(path_ + ": no section " + std::string(name));
}

std::map<std::string, std::uint64_t> ElfImage::definedDynamicSymbols() const {
    std::map<std::string, std::uint64_t> names;
    for (const auto& s : sections_) {
        if (s.type != SHT_DYNSYM) {
            continue;
        }
        // For a symbol table, the link field is the index of the section that holds its names.
        if (s.link >= sections_.size()) {
            throw std::runtime_error(path_ + ": dynamic symbol table without string table");
        }
        const auto symbols = bytes(s.offset, s.size);
        const auto& strings = sections_[s.link];
        const auto stringTable = bytes(strings.offset, strings.size);
        // Entry 0 is the reserved null symbol.
        for (std::size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= symbols.size();
             at += sizeof(Elf64_Sym)) {
            const auto symbol = readAt<Elf64_Sym>(symbols, at);
            // Undefined entries are symbols the library imports, not ones it exports.
            if (symbol.st_shndx != SHN_UNDEF) {
                // emplace keeps the first value when a name occurs more than once.
                names.emplace(cString(stringTable, symbol.st_name), symbol.st_value);
            }
        }
    }
    return names;
}

std::set<std::uint32_t> ElfImage::dynamicRelocationTypes() const {
    std::set<std::uint32_t> types;
    for (const auto& s : sections_) {
        if (s.type != SHT_RELA || s.link >= sections_.size() ||
            sections_[s.link].type != SHT_DYNSYM) {
            continue;
        }
        const auto entries = bytes(s.offset, s.size);
        for (std::size_t at = 0; at + sizeof(Elf64_Rela) <= entries.size();
             at += sizeof(Elf64_Rela)) {
            types.insert(
                static_cast<std::uint32_t>(ELF64_R_TYPE(readAt<Elf64_Rela>(entries, at).r_info)));
        }
    }
    return types;
}

}  // namespace bundletest
