#include "BundleArchive.hpp"

#include <elf.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace cppmicroservices::detail {
namespace {

constexpr char SECTION_NAME[] = ".us_resources";
// End-of-central-directory record: 22 bytes plus a comment of at most 65535 bytes.
constexpr std::uint64_t EOCD_SIZE = 22;
constexpr std::uint64_t EOCD_SEARCH = EOCD_SIZE + 0xffff;
constexpr std::uint64_t MAX_MANIFEST_SIZE = 16 * 1024 * 1024;

// Keeps one open stream and the size measured at construction. Read checks ranges against that
// size, so a file that shrinks later shows up as a failed read and throws.
class LibraryFile {
public:
    explicit LibraryFile(const std::string& location) : location_(location) {
        std::error_code ec;
        const auto status = std::filesystem::status(location, ec);
        if (ec || !std::filesystem::is_regular_file(status)) {
            throw std::runtime_error("Failed to install bundle library at '" + location +
                                     "': it does not exist or is not a regular file");
        }
        in_.open(location, std::ios::binary);
        if (!in_) {
            throw std::runtime_error("Failed to install bundle library at '" + location +
                                     "': cannot open it: " + std::strerror(errno));
        }
        size_ = std::filesystem::file_size(location, ec);
        if (ec) {
            throw std::runtime_error("Failed to install bundle library at '" + location +
                                     "': cannot read it: " + ec.message());
        }
    }

    std::uint64_t Size() const noexcept { return size_; }

    /// Bytes [offset, offset + count), or nothing when the range lies outside the file.
    std::optional<std::string> Read(std::uint64_t offset, std::uint64_t count) {
        // Written without offset + count, which could wrap: with size 100, offset 40 and count
        // 2^64 - 1 the sum would be 39 and pass, whereas count > 60 rejects it. The first test
        // keeps the subtraction from wrapping in turn.
        if (offset > size_ || count > size_ - offset) {
            return std::nullopt;
        }
        std::string data(count, '\0');
        // Clears flags left by an earlier failed read, since seekg does nothing while failbit is
        // set.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(data.data(), static_cast<std::streamsize>(count));
        if (!in_) {
            throw std::runtime_error("Failed to install bundle library at '" + location_ +
                                     "': cannot read it");
        }
        return data;
    }

private:
    std::string location_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// Copies with memcpy because the offset may not be aligned for T. There is no bounds check: the
// caller must ensure that offset + sizeof(T) lies within bytes, and T must be trivially copyable.
template <class T>
T Load(const std::string& bytes, std::size_t offset = 0) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Only native 64-bit little-endian objects are bundles on this platform; anything else falls
// through to the appended-archive search.
std::optional<std::string> ReadElfSection(LibraryFile& file) {
    auto header = file.Read(0, sizeof(Elf64_Ehdr));
    if (!header || std::memcmp(header->data(), ELFMAG, SELFMAG) != 0 ||
        (*header)[EI_CLASS] != ELFCLASS64 || (*header)[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    const auto ehdr = Load<Elf64_Ehdr>(*header);
    if (ehdr.e_shoff == 0 || ehdr.e_shnum == 0 || ehdr.e_shentsize != sizeof(Elf64_Shdr) ||
        ehdr.e_shstrndx >= ehdr.e_shnum) {
        return std::nullopt;
    }
    auto table = file.Read(ehdr.e_shoff, std::uint64_t{ehdr.e_shnum} * sizeof(Elf64_Shdr));
    if (!table) {
        return std::nullopt;
    }
    const auto section = [&](std::size_t i) {
        return Load<Elf64_Shdr>(*table, i * sizeof(Elf64_Shdr));
    };
    const auto strtab = section(ehdr.e_shstrndx);
    auto names = file.Read(strtab.sh_offset, strtab.sh_size);
    if (!names) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < ehdr.e_shnum; ++i) {
        const auto shdr = section(i);
        if (shdr.sh_type == SHT_NOBITS || shdr.sh_name >= names->size()) {
            continue;
        }
        const char* name = names->data() + shdr.sh_name;
        if (std::string(name, strnlen(name, names->size() - shdr.sh_name)) == SECTION_NAME) {
            return file.Read(shdr.sh_offset, shdr.sh_size);
        }
    }
    return std::nullopt;
}

// An appended archive keeps its own offsets, so its start is found from the end-of-central-
// directory record: start = record position - central directory size - its offset.
std::optional<std::string> ReadAppendedZip(LibraryFile& file) {
    if (file.Size() < EOCD_SIZE) {
        return std::nullopt;
    }
    const std::uint64_t tailStart = file.Size() > EOCD_SEARCH ? file.Size() - EOCD_SEARCH : 0;
    auto tail = file.Read(tailStart, file.Size() - tailStart);
    for (std::size_t pos = tail->size() - EOCD_SIZE + 1; pos-- > 0;) {
        if (std::memcmp(tail->data() + pos, "PK\x05\x06", 4) != 0) {
            continue;
        }
        const std::uint64_t cdSize = Load<std::uint32_t>(*tail, pos + 12);
        const std::uint64_t cdOffset = Load<std::uint32_t>(*tail, pos + 16);
        const std::uint64_t eocd = tailStart + pos;
        if (cdSize + cdOffset > eocd) {
            continue;
        }
        const std::uint64_t start = eocd - cdSize - cdOffset;
        return file.Read(start, file.Size() - start);
    }
    return std::nullopt;
}

struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

// Pairs zip_error_init with zip_error_fini on every way out, including the throws. Copying is
// disabled so that one error is not finalized twice.
struct ZipErrorGuard {
    zip_error_t error;
    ZipErrorGuard() noexcept { zip_error_init(&error); }
    ~ZipErrorGuard() { zip_error_fini(&error); }
    ZipErrorGuard(const ZipErrorGuard&) = delete;
    ZipErrorGuard& operator=(const ZipErrorGuard&) = delete;
};

// The 0 passed as the free flag leaves data with the caller, so data must stay alive and unchanged
// as long as the returned archive.
ZipArchive OpenZip(const std::string& data, const std::string& location) {
    ZipErrorGuard guard;
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &guard.error);
    if (!source) {
        throw std::runtime_error("cannot read the bundle archive of '" + location +
                                 "': " + zip_error_strerror(&guard.error));
    }
    ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &guard.error));
    if (!archive) {
        // zip_open_from_source takes over the source only on success, so a failed open has to free
        // it here.
        zip_source_free(source);
        throw std::runtime_error(
            "the bundle archive of '" + location +
            "' is not a valid zip archive: " + zip_error_strerror(&guard.error));
    }
    return archive;
}

std::string ReadEntry(zip_t* archive, const std::string& name, const std::string& location) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    const auto index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        throw std::runtime_error("the bundle archive of '" + location + "' has no " + name);
    }
    // The size is what the archive claims; a broken file must not make the host allocate
    // gigabytes for a manifest that is a few kilobytes at most.
    if (stat.size > MAX_MANIFEST_SIZE) {
        throw std::runtime_error(name + " in '" + location + "' is larger than " +
                                 std::to_string(MAX_MANIFEST_SIZE) + " bytes");
    }
    std::unique_ptr<zip_file_t, ZipFileClose> entry(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    std::string text(stat.size, '\0');
    if (!entry ||
        zip_fread(entry.get(), text.data(), text.size()) != static_cast<zip_int64_t>(text.size())) {
        throw std::runtime_error("cannot read " + name + " from '" + location +
                                 "': " + zip_strerror(archive));
    }
    return text;
}

BundleManifest ParseManifest(const std::string& folder, const std::string& text,
                             const std::string& location) {
    const std::string where = folder + "/manifest.json in '" + location + "'";
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("malformed manifest " + where + ": " + e.what());
    }
    if (!manifest.is_object()) {
        throw std::runtime_error("malformed manifest " + where + ": not a JSON object");
    }
    const auto name = manifest.find("bundle.symbolic_name");
    // The type test comes before get, which would otherwise throw the JSON library's own exception
    // without the location.
    if (name == manifest.end() || !name->is_string() || name->get<std::string>().empty()) {
        throw std::runtime_error("malformed manifest " + where +
                                 ": \"bundle.symbolic_name\" must be a non-empty string");
    }
    if (name->get<std::string>() != folder) {
        throw std::runtime_error("malformed manifest " + where +
                                 ": \"bundle.symbolic_name\" differs from its folder name");
    }
    return {folder, std::move(manifest)};
}

}  // namespace

// Manifests come back in the order their folders first appear in the archive. One missing or
// malformed manifest fails the whole call, with no partial result.
std::vector<BundleManifest> ReadBundleManifests(const std::string& location) {
    LibraryFile file(location);
    auto data = ReadElfSection(file);
    if (!data) {
        data = ReadAppendedZip(file);
    }
    if (!data) {
        throw std::runtime_error("bundle library '" + location +
                                 "' holds no bundle archive (no .us_resources section and no "
                                 "appended zip archive)");
    }
    auto archive = OpenZip(*data, location);

    std::vector<std::string> folders;
    const auto count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        const char* slash = name ? std::strchr(name, '/') : nullptr;
        // Skips files at the archive root and names that begin with a slash, as neither names a
        // top-level folder.
        if (!slash || slash == name) {
            continue;
        }
        std::string folder(name, slash);
        // Both "foo/manifest.json" and "foo/res/a.txt" yield "foo", which is kept once. The linear
        // search preserves the archive order.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    if (folders.empty()) {
        throw std::runtime_error("the bundle archive of '" + location + "' holds no bundle folder");
    }

    std::vector<BundleManifest> bundles;
    for (const auto& folder : folders) {
        const auto text = ReadEntry(archive.get(), folder + "/manifest.json", location);
        bundles.push_back(ParseManifest(folder, text, location));
    }
    return bundles;
}

}  // namespace cppmicroservices::detail
