/*
 * Ties one cookie setting to a libcurl share and, if cookies are kept, to the store that loads and
 * saves its jar. The constructor fixes the setting, matches compares a later configuration with
 * it, and the saving calls go to the store or do nothing without one.
 */
#include "curl/transfer/CookieShare.hpp"

#include <fl/filesystem/detail/PathConversion.hpp>

namespace foundation::httpclient_core::curl {

CookieShare::CookieShare(const ClientConfiguration& configuration, const Logger& logger)
    : keepCookies_(configuration.keepsCookies()),
      file_(keepCookies_ ? configuration.cookieFile() : std::u16string()),
      discardSessionCookies_(keepCookies_ && configuration.discardsSessionCookies()),
      share_(keepCookies_) {
    if (!keepCookies_) {
        return;
    }
    std::string file;
    if (!file_.empty()) {
        file =
            fl::filesystem::detail::make_access_form(fl::filesystem::detail::to_filesystem(file_));
    }
    // Needs share_ to exist already, as the store loads the file into it.
    store_ = std::make_unique<CookieStore>(share_.get(), std::move(file), discardSessionCookies_,
                                           logger);
}

bool CookieShare::matches(const ClientConfiguration& configuration) const {
    if (!configuration.keepsCookies()) {
        return !keepCookies_;
    }
    return keepCookies_ && configuration.cookieFile() == file_ &&
           configuration.discardsSessionCookies() == discardSessionCookies_;
}

void CookieShare::save() const {
    if (store_ != nullptr) {
        store_->save();
    }
}

void CookieShare::saveQuietly() const noexcept {
    if (store_ != nullptr) {
        store_->saveQuietly();
    }
}

void CookieShare::forgetFile() const noexcept {
    if (store_ != nullptr) {
        store_->forgetFile();
    }
}

}  // namespace foundation::httpclient_core::curl
