#include "curl/transfer/HstsEngine.hpp"

#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/StrictTransportSecurity.hpp"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace foundation::httpclient_core::curl {

namespace {

struct UrlCleanup {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

struct TextFree {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextFree>;

CurlText urlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) {
        return nullptr;
    }
    return CurlText(text);
}

}  // namespace

void HstsEngine::attach(CurlEasyHandle& handle, std::shared_ptr<HstsStore> store) {
    std::unique_ptr<HstsEngine>& engine = handle.hstsEngine();
    if (store == nullptr) {
        if (engine != nullptr && engine->engineOn_) {
            handle.setOption(CURLOPT_HSTS_CTRL, 0L);
            // libcurl keeps the callback's data until a reset: it must not outlive the record.
            handle.setOption(CURLOPT_HSTSREADFUNCTION,
                             static_cast<curl_hstsread_callback>(nullptr));
            handle.setOption(CURLOPT_HSTSREADDATA, static_cast<void*>(nullptr));
        }
        engine.reset();
        return;
    }
    if (engine == nullptr) {
        engine = std::make_unique<HstsEngine>();
    }
    if (engine->store_ != store) {
        // Another store's policies must not linger: the next transfer fills the engine afresh.
        engine->store_ = std::move(store);
        engine->generation_ = 0;
    }
}

void HstsEngine::prepare(CurlEasyHandle& handle) {
    HstsEngine* engine = handle.hstsEngine().get();
    if (engine == nullptr) {
        return;
    }
    engine->seen_.clear();
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    if (engine->engineOn_ && engine->generation_ == engine->store_->generation() &&
        now < engine->exactUntil_) {
        return;  // a read callback left set from the last transfer has nothing more to give
    }
    std::shared_ptr<const HstsStore::View> view = engine->store_->view(now);
    if (engine->engineOn_) {
        // Dropping the engine drops what it learned by itself too: the store has that.
        engine->engineOn_ = false;
        handle.setOption(CURLOPT_HSTS_CTRL, 0L);
    }
    handle.setOption(CURLOPT_HSTS_CTRL, static_cast<long>(CURLHSTS_ENABLE));
    engine->engineOn_ = true;
    engine->view_ = std::move(view);
    engine->next_ = 0;
    engine->generation_ = engine->view_->generation;
    engine->exactUntil_ = engine->view_->exactUntil;
    handle.setOption(CURLOPT_HSTSREADFUNCTION, &HstsEngine::onHstsRead);
    handle.setOption(CURLOPT_HSTSREADDATA, static_cast<void*>(engine));
}

CURLSTScode HstsEngine::onHstsRead(CURL*, curl_hstsentry* entry, void* data) {
    try {
        auto* engine = static_cast<HstsEngine*>(data);
        while (engine != nullptr && engine->view_ != nullptr &&
               engine->next_ < engine->view_->entries.size()) {
            const HstsEntry& policy = engine->view_->entries[engine->next_++];
            if (policy.host.size() >= entry->namelen) {
                continue;  // the store takes no name this long; libcurl's engine neither
            }
            std::memcpy(entry->name, policy.host.c_str(), policy.host.size() + 1);
            entry->includeSubDomains = policy.includeSubDomains ? 1 : 0;
            entry->expire[0] = '\0';  // empty: without an end
            if (policy.expires != HstsStore::UNLIMITED) {
                const auto stamp = static_cast<time_t>(policy.expires);
                std::tm utc{};
                if (gmtime_r(&stamp, &utc) == nullptr ||
                    std::strftime(entry->expire, sizeof entry->expire, "%Y%m%d %H:%M:%S", &utc) ==
                        0) {
                    entry->expire[0] = '\0';  // past what the date field holds: no end
                }
            }
            return CURLSTS_OK;
        }
        return CURLSTS_DONE;
    } catch (...) {
        // An engine without all of the policies is still no reason to fail the transfer.
        return CURLSTS_DONE;
    }
}

void HstsEngine::noteHeader(CurlEasyHandle& handle, std::string_view value) noexcept {
    try {
        HstsEngine* engine = handle.hstsEngine().get();
        const char* current = nullptr;
        if (engine == nullptr ||
            curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK ||
            current == nullptr) {
            return;
        }
        // The answer arriving is to the URL the transfer is at now, a redirect's included.
        std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
        if (!url || curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK) {
            return;
        }
        const CurlText scheme = urlPart(url.get(), CURLUPART_SCHEME, 0);
        if (!scheme || std::strcmp(scheme.get(), "https") != 0) {
            return;  // a policy counts only over TLS (RFC 6797, 8.1)
        }
        // libcurl's engine keeps a name in the form it connects to: an international name in
        // punycode, where this libcurl converts names.
        CurlText host = urlPart(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
        if (!host) {
            host = urlPart(url.get(), CURLUPART_HOST, 0);
        }
        if (!host) {
            return;
        }
        std::optional<std::string> name = hstsHostName(host.get());
        if (name) {
            engine->seen_.push_back(HstsStore::Seen{std::move(*name), std::string(value)});
        }
    } catch (...) {
        // A policy not noted is one this transfer's engine still keeps; the store learns it
        // from the host's next answer.
    }
}

void HstsEngine::learn(CurlEasyHandle& handle) noexcept {
    HstsEngine* engine = handle.hstsEngine().get();
    if (engine == nullptr || engine->seen_.empty()) {
        return;
    }
    try {
        engine->store_->learn(engine->seen_, static_cast<std::int64_t>(std::time(nullptr)));
    } catch (...) {
        // Without memory the store misses this answer's policy, as above.
    }
    engine->seen_.clear();
}

}  // namespace foundation::httpclient_core::curl
