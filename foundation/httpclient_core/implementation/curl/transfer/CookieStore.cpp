#include "curl/transfer/CookieStore.hpp"

#include "curl/transfer/CookieEngine.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"

#include <fl/filesystem/FileError.hpp>
#include <fl/filesystem/NamedFileRead.hpp>
#include <fl/filesystem/NamedFileWrite.hpp>
#include <fl/filesystem/detail/PathConversion.hpp>

#include <ctime>
#include <memory>
#include <optional>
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

// How a header line is handed to CURLOPT_COOKIELIST.
constexpr std::string_view SET_COOKIE = "Set-Cookie:";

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
        if (isSetCookieLine(line)) {
            argument = std::string(SET_COOKIE) +
                       std::string(withoutLeadingBlanks(line.substr(SET_COOKIE.size())));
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

// A handle that never runs a transfer, whose cookie engine libcurl's parser fills.
class ParsingEngine {
public:
    void clear() { handle_.setOption(CURLOPT_COOKIELIST, "ALL"); }

    void add(const std::string& line) {
        // libcurl (8.x) takes at most 50 Set-Cookie lines from one request, those handed to an
        // engine included, until the next request or a reset; a file's lines are no response.
        if (isSetCookieLine(line) && ++headerLines_ == 40) {
            handle_.reset();
            headerLines_ = 0;
        }
        // A copy: libcurl 7.88 cuts a Netscape line into its fields where it lies.
        buffer_.assign(line);
        handle_.setOption(CURLOPT_COOKIELIST, buffer_.data());
    }

    // What the engine holds, as libcurl lists it.
    std::vector<std::string> list() {
        curl_slist* list = nullptr;
        throwIfFailed(handle_, curl_easy_getinfo(handle_.get(), CURLINFO_COOKIELIST, &list));
        const CookieList cookies(list);
        std::vector<std::string> lines;
        for (const curl_slist* entry = cookies.get(); entry != nullptr; entry = entry->next) {
            lines.emplace_back(entry->data);
        }
        return lines;
    }

private:
    CurlEasyHandle handle_;
    std::string buffer_;
    int headerLines_ = 0;
};

// Whether a "Set-Cookie:" line that makes no listed cookie (libcurl keeps a cookie without a
// domain but never lists it) gives one without an expiry date. The copy parsed here is given a
// domain (a later Domain attribute wins), which changes nothing else.
bool isUnlistedSessionCookie(ParsingEngine& alone, const std::string& line) {
    alone.clear();
    alone.add(line + "; Domain=session.probe.invalid");
    for (const std::string& made : alone.list()) {
        const std::optional<CookieLine> cookie = CookieLine::parse(made);
        if (cookie && cookie->isSession()) {
            return true;
        }
    }
    return false;
}

}  // namespace

CookieStore::CookieStore(const ClientConfiguration& configuration, const Logger& logger)
    : keepCookies_(configuration.keepsCookies()),
      configuredFile_(keepCookies_ ? configuration.cookieFile() : std::u16string()),
      discardSessionCookies_(keepCookies_ && configuration.discardsSessionCookies()),
      logger_(logger) {
    if (!keepCookies_) {
        return;
    }
    jar_ = std::make_shared<CookieJar>();
    if (configuredFile_.empty()) {
        return;
    }
    file_ = fl::filesystem::detail::make_access_form(
        fl::filesystem::detail::to_filesystem(configuredFile_));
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
    load(content, discardSessionCookies_);
    logger_.debug("Loaded cookies from ", file_);
}

void CookieStore::load(const std::string& content, bool discardSessionCookies) {
    // libcurl is handed the lines, not the file: its own loader would open the file again and
    // read it without a bound (a FIFO there would wait for a writer for ever). One engine takes
    // every line, as libcurl's loader would, and is what the jar keeps in the end; another takes
    // one line at a time, which tells the cookie each line makes and so the order the cookies
    // were made in (libcurl lists its cookies in an order of its own).
    // CURLOPT_COOKIESESSION leaves out the session cookies of a file libcurl reads itself, not
    // those of lines handed to it: they are left out here.
    ParsingEngine whole;
    ParsingEngine alone;
    const std::time_t now = std::time(nullptr);
    for (const std::string& line : cookieLines(content)) {
        alone.clear();
        alone.add(line);
        std::vector<std::string> made = alone.list();
        if (made.empty()) {
            if (isSetCookieLine(line)) {
                if (discardSessionCookies && isUnlistedSessionCookie(alone, line)) {
                    continue;
                }
                jar_->keepUnlisted(line);
            }
            whole.add(line);  // it may still delete or refuse another one
            continue;
        }
        const std::optional<CookieLine> cookie = CookieLine::parse(made.front());
        if (cookie && discardSessionCookies && cookie->isSession()) {
            continue;
        }
        whole.add(line);
        if (!cookie) {
            continue;
        }
        if (cookie->hasExpired(now)) {
            jar_->remove(cookie->key);
        } else {
            jar_->put(*cookie, std::move(made.front()));
        }
    }
    jar_->settle(whole.list(), now);
}

CookieStore::~CookieStore() {
    saveQuietly();
}

bool CookieStore::matches(const ClientConfiguration& configuration) const {
    if (!configuration.keepsCookies()) {
        return !keepCookies_;
    }
    return keepCookies_ && configuration.cookieFile() == configuredFile_ &&
           configuration.discardsSessionCookies() == discardSessionCookies_;
}

void CookieStore::forgetFile() const noexcept {
    std::lock_guard<std::mutex> lock(saving_);
    file_.clear();
}

void CookieStore::saveQuietly() const noexcept {
    try {
        save();
    } catch (const std::exception& failure) {
        logger_.debug("Cookies not saved: ", failure.what());
    } catch (...) {
        logger_.debug("Cookies not saved");
    }
}

void CookieStore::save() const {
    std::lock_guard<std::mutex> lock(saving_);
    if (jar_ == nullptr || file_.empty()) {
        return;
    }
    const std::string text =
        "# Netscape HTTP Cookie File\n"
        "# Written by the Quillmark HTTP client. Edit at your own risk.\n\n" +
        jar_->savedLines(std::time(nullptr));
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
