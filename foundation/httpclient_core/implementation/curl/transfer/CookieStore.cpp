#include "curl/transfer/CookieStore.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>
#include <fl/filesystem/NamedFileWrite.hpp>
#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace foundation::httpclient_core::curl {

namespace {

struct SlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CookieList = std::unique_ptr<curl_slist, SlistFree>;

// libcurl's file loader reads a line into a buffer of 5000 bytes with its newline and the
// terminating zero, and skips a longer one whole.
constexpr std::size_t LONGEST_LINE = 4998;

bool equalsIgnoringCase(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(text[i]) != lower(word[i])) {
            return false;
        }
    }
    return true;
}

std::string_view withoutLeadingBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The lines of a cookie file as libcurl's file loader takes them, each in the form that
// CURLOPT_COOKIELIST takes: a Netscape line (a "#HttpOnly_" one too), or "Set-Cookie:" and the
// header's value. Lines that would be one of CURLOPT_COOKIELIST's commands ("ALL" empties the
// jar) are no cookies in a file, and are left out.
std::vector<std::string> cookieLines(std::string_view content) {
    static constexpr std::string_view header = "Set-Cookie:";
    std::vector<std::string> lines;
    while (!content.empty()) {
        const auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        const auto zero = line.find('\0');
        if (zero == 0) {
            break;  // the loader's read ends at a line that starts with a zero byte
        }
        if (zero != std::string_view::npos || line.size() > LONGEST_LINE) {
            continue;
        }
        std::string argument;
        if (line.size() >= header.size() &&
            equalsIgnoringCase(line.substr(0, header.size()), header)) {
            argument =
                std::string(header) + std::string(withoutLeadingBlanks(line.substr(header.size())));
        } else {
            argument = std::string(withoutLeadingBlanks(line));
        }
        if (argument.empty() || equalsIgnoringCase(argument, "ALL") ||
            equalsIgnoringCase(argument, "SESS") || equalsIgnoringCase(argument, "FLUSH") ||
            equalsIgnoringCase(argument, "RELOAD")) {
            continue;
        }
        lines.push_back(std::move(argument));
    }
    return lines;
}

// Whether a line gives a cookie without an expiry date. libcurl parses it, in a jar of its own
// (the probe's), and tells the expiry in the Netscape form it lists cookies in: the fifth field.
// A "Set-Cookie:" line without a domain makes a cookie that libcurl keeps but never lists; the
// probe's copy is given one (a later Domain attribute wins), which changes nothing else.
bool isSessionCookie(CurlEasyHandle& probe, const std::string& line) {
    const bool header = line.compare(0, 11, "Set-Cookie:") == 0;
    probe.setOption(CURLOPT_COOKIELIST,
                    (header ? line + "; Domain=session.probe.invalid" : line).c_str());
    curl_slist* list = nullptr;
    throwIfFailed(probe, curl_easy_getinfo(probe.get(), CURLINFO_COOKIELIST, &list));
    const CookieList cookies(list);
    probe.setOption(CURLOPT_COOKIELIST, "ALL");
    for (const curl_slist* entry = cookies.get(); entry != nullptr; entry = entry->next) {
        std::string_view fields(entry->data);
        for (int field = 0; field < 4 && !fields.empty(); ++field) {
            const auto tab = fields.find('\t');
            fields.remove_prefix(tab == std::string_view::npos ? fields.size() : tab + 1);
        }
        if (fields.substr(0, fields.find('\t')) == "0") {
            return true;
        }
    }
    return false;
}

}  // namespace

CookieStore::CookieStore(CURLSH* share, std::string file, bool discardSessionCookies, Logger logger)
    : share_(share), file_(std::move(file)), logger_(std::move(logger)) {
    if (file_.empty()) {
        return;
    }
    std::string content;
    try {
        // Never waits: a client is made under no lock, but a change of settings holds one.
        content = fl::filesystem::readNamedFile(file_, ClientConfiguration::MAX_COOKIE_FILE_SIZE,
                                                fl::filesystem::Waiting::bounded());
    } catch (const fl::filesystem::FileError& failure) {
        if (failure.isMissing()) {
            return;  // not written yet: the jar starts empty
        }
        // A jar that exists but cannot be read would otherwise be overwritten with what this
        // client alone collects.
        throw std::invalid_argument("ClientConfiguration: cookieFile \"" + file_ +
                                    "\" cannot be read: " + failure.reason());
    }
    // libcurl is handed the lines, not the file: its own loader would open the file again and
    // read it without a bound (a FIFO there would wait for a writer for ever). A handle of its
    // own that never runs a transfer adds them to the share's jar under its cookie lock.
    CurlEasyHandle loader;
    loader.setOption(CURLOPT_SHARE, share_);
    std::unique_ptr<CurlEasyHandle> probe;
    if (discardSessionCookies) {
        // CURLOPT_COOKIESESSION leaves out the session cookies of a file libcurl reads itself,
        // not those of lines handed to it.
        probe = std::make_unique<CurlEasyHandle>();
    }
    for (const std::string& line : cookieLines(content)) {
        if (probe != nullptr && isSessionCookie(*probe, line)) {
            continue;
        }
        loader.setOption(CURLOPT_COOKIELIST, line.c_str());
    }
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
    CookieList cookies;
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
    fl::filesystem::WholeFileWrite how;
    how.newFileMode = 0600;  // cookies are credentials
    // Never waits for ever: saves run in destructors and under the lock of a change of
    // settings. A FIFO without a reader is an error, not a wait.
    how.waiting = fl::filesystem::Waiting::bounded();
    try {
        fl::filesystem::writeNamedFile(file_, text, how);
    } catch (const fl::filesystem::FileError& failure) {
        throw std::runtime_error(std::string("cookie file ") + failure.what());
    }
    logger_.debug("Saved cookies to ", file_);
}

}  // namespace foundation::httpclient_core::curl
