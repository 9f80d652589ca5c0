// Build-time tool: writes the zip archive that a bundle library embeds, with exactly the
// entries "<bsn>/" and "<bsn>/manifest.json" (deflate).
//   httpclient_bundle_zip <output.zip> <symbolic name> <manifest.json>
#include <zip.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// A fixed time stamp (1 January 1980, the earliest zip time) keeps the archive reproducible.
constexpr time_t ENTRY_TIME = 315532800;

// Discarding drops pending changes unwritten, so an exception before zip_close succeeds does not
// commit a partial archive.
struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Call this right after the libzip call it checks, because zip_strerror reports the archive's
// latest error.
void Check(zip_t* archive, bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error(what + ": " + zip_strerror(archive));
    }
}

void WriteArchive(const std::string& output, const std::string& bsn, const std::string& manifest) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error("cannot create " + output + ": " + text);
    }
    zip_t* za = archive.get();
    const auto folder = zip_dir_add(za, bsn.c_str(), ZIP_FL_ENC_UTF_8);
    Check(za, folder >= 0, "cannot add the folder " + bsn);
    zip_source_t* source = zip_source_buffer(za, manifest.data(), manifest.size(), 0);
    Check(za, source != nullptr, "cannot read the manifest");
    const auto file = zip_file_add(za, (bsn + "/manifest.json").c_str(), source, ZIP_FL_ENC_UTF_8);
    if (file < 0) {
        zip_source_free(source);
        Check(za, false, "cannot add the manifest");
    }
    Check(za, zip_set_file_compression(za, static_cast<zip_uint64_t>(file), ZIP_CM_DEFLATE, 9) == 0,
          "cannot set deflate");
    for (auto index : {folder, file}) {
        Check(za, zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), ENTRY_TIME, 0) == 0,
              "cannot set the time");
    }
    Check(za, zip_close(za) == 0, "cannot write " + output);
    // zip_close has freed the archive: only the ownership is given up here.
    static_cast<void>(archive.release());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <output.zip> <symbolic name> <manifest.json>\n";
        return 2;
    }
    try {
        // ReadFile finishes before the output is opened, so an unreadable manifest leaves an
        // existing output untouched.
        WriteArchive(argv[1], argv[2], ReadFile(argv[3]));
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
