#include "curl/transfer/CookieStore.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace foundation::httpclient_core::curl {

namespace {

struct SlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

[[noreturn]] void failToWrite(const std::string& file, const char* what, int error) {
    throw std::runtime_error("cookie file \"" + file + "\": " + what + ": " + std::strerror(error));
}

}  // namespace

CookieStore::CookieStore(CURLSH* share, std::string file, bool discardSessionCookies, Logger logger)
    : share_(share), file_(std::move(file)), logger_(std::move(logger)) {
    if (file_.empty()) {
        return;
    }
    if (::access(file_.c_str(), F_OK) != 0) {
        return;  // not written yet: the jar starts empty
    }
    // libcurl skips a file it cannot open without a word; a jar that exists but cannot be
    // read would then be overwritten with what this client alone collects.
    std::error_code error;
    if (std::filesystem::is_directory(file_, error) ||
        !std::ifstream(file_, std::ios::binary).is_open()) {
        throw std::invalid_argument("ClientConfiguration: cookieFile \"" + file_ +
                                    "\" exists but cannot be read");
    }
    // A handle of its own that never runs a transfer: the file is read once, here, and not
    // again before each request as a handle with CURLOPT_COOKIEFILE would.
    CurlEasyHandle loader;
    loader.setOption(CURLOPT_SHARE, share_);
    if (discardSessionCookies) {
        loader.setOption(CURLOPT_COOKIESESSION, 1L);
    }
    loader.setOption(CURLOPT_COOKIEFILE, file_.c_str());
    loader.setOption(CURLOPT_COOKIELIST, "RELOAD");
    logger_.debug("Loaded cookies from ", file_);
}

CookieStore::~CookieStore() {
    saveQuietly();
}

void CookieStore::forgetFile() noexcept {
    std::lock_guard<std::mutex> lock(saving_);
    file_.clear();
}

void CookieStore::saveQuietly() noexcept {
    try {
        save();
    } catch (const std::exception& failure) {
        logger_.debug("Cookies not saved: ", failure.what());
    } catch (...) {
        logger_.debug("Cookies not saved");
    }
}

void CookieStore::save() {
    std::lock_guard<std::mutex> lock(saving_);
    if (file_.empty()) {
        return;
    }
    std::unique_ptr<curl_slist, SlistFree> cookies;
    {
        CurlEasyHandle reader;
        reader.setOption(CURLOPT_SHARE, share_);
        curl_slist* list = nullptr;
        // Read under the share's cookie lock, which libcurl takes for this call.
        throwIfFailed(reader, curl_easy_getinfo(reader.get(), CURLINFO_COOKIELIST, &list));
        cookies.reset(list);
    }
    std::string text =
        "# Netscape HTTP Cookie File\n"
        "# Written by the Quillmark HTTP client. Edit at your own risk.\n\n";
    for (const curl_slist* line = cookies.get(); line != nullptr; line = line->next) {
        text += line->data;
        text += '\n';
    }

    std::vector<char> temporary(file_.begin(), file_.end());
    for (const char c : std::string(".XXXXXX")) {
        temporary.push_back(c);
    }
    temporary.push_back('\0');
    // mkstemp creates the file for its owner alone: cookies are credentials.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        failToWrite(file_, "cannot create a file beside it", errno);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.data());
            failToWrite(file_, "cannot write", error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.data());
        failToWrite(file_, "cannot write", error);
    }
    if (::rename(temporary.data(), file_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.data());
        failToWrite(file_, "cannot replace", error);
    }
    logger_.debug("Saved cookies to ", file_);
}

}  // namespace foundation::httpclient_core::curl
