#include "curl/transfer/CookieEngine.hpp"

#include "curl/common/OptionSwitch.hpp"
#include "curl/transfer/CookieJar.hpp"
#include "curl/transfer/CurlEasyHandle.hpp"

#include <ctime>
#include <string>
#include <vector>

namespace foundation::httpclient_core::curl {

namespace {

struct CookieListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

}  // namespace

void attachCookieJar(CurlEasyHandle& handle, std::shared_ptr<CookieJar> jar, bool verbose) {
    CookieEngineState& state = handle.cookieEngine();
    state.verbose = verbose;
    if (jar == state.jar) {
        return;
    }
    state.given.reset();
    if (jar == nullptr && state.on) {
        // Without a cookie jar in a share, this empties the engine and switches it off.
        handle.setOption(CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
        state.on = false;
    }
    state.jar = std::move(jar);
}

void prepareCookies(CurlEasyHandle& handle) {
    CookieEngineState& state = handle.cookieEngine();
    if (state.jar == nullptr ||
        (state.given != nullptr && state.given->generation() == state.jar->generation())) {
        return;
    }
    std::shared_ptr<const CookieSnapshot> snapshot = state.jar->snapshot();
    state.given.reset();
    // The engine reports every cookie it is given ("Added cookie ..."); the trace is for the
    // transfer.
    if (state.verbose) {
        handle.setOption(CURLOPT_VERBOSE, SWITCH_OFF);
    }
    // libcurl 7.88 cuts a Netscape line into its fields where it lies: each goes through a
    // copy of its own, never through the snapshot that other threads read.
    std::string line;
    if (state.on) {
        handle.setOption(CURLOPT_COOKIELIST, "ALL");
    } else {
        // Any line but a command starts the engine; an empty one adds no cookie.
        handle.setOption(CURLOPT_COOKIELIST, line.data());
        state.on = true;
    }
    for (const std::string& each : snapshot->lines()) {
        line.assign(each);
        handle.setOption(CURLOPT_COOKIELIST, line.data());
    }
    if (state.verbose) {
        handle.setOption(CURLOPT_VERBOSE, SWITCH_ON);
    }
    state.given = std::move(snapshot);
}

void collectCookies(CurlEasyHandle& handle) noexcept {
    CookieEngineState& state = handle.cookieEngine();
    if (state.jar == nullptr || state.given == nullptr || !handle.responseHead().cookiesReceived) {
        return;
    }
    try {
        curl_slist* list = nullptr;
        if (curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) {
            state.given.reset();
            return;
        }
        const std::unique_ptr<curl_slist, CookieListFree> owned(list);
        std::vector<std::string_view> lines;
        for (const curl_slist* entry = list; entry != nullptr; entry = entry->next) {
            lines.emplace_back(entry->data);
        }
        state.given = state.jar->merge(*state.given, lines, std::time(nullptr));
    } catch (...) {
        // The engine keeps what it received; the jar has it only if the merge got that far.
        state.given.reset();
    }
}

}  // namespace foundation::httpclient_core::curl
