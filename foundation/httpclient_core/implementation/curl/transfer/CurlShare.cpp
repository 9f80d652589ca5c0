#include "curl/transfer/CurlShare.hpp"

#include "curl/common/CurlErrors.hpp"
#include "curl/common/FaultInjection.hpp"
#include "curl/common/RunningLibcurl.hpp"

#include <exception>
#include <new>

namespace foundation::httpclient_core::curl {

namespace {

// libcurl remembers whether a lock was taken shared or exclusive only through the unlock call
// that follows on the same thread; the thread-local record lets onUnlock release it the same
// way. One transfer on a thread holds at most one lock of the share at a time.
thread_local bool lockedShared[CURL_LOCK_DATA_LAST] = {};

template <class T>
CURLSHcode setShareOption(CURLSH* share, CURLSHoption option, T value) {
    return faults::failHere(faults::Site::ShareOption) ? CURLSHE_NOMEM
                                                       : curl_share_setopt(share, option, value);
}

}  // namespace

CurlShare::CurlShare() : handle_(curl_share_init()) {
    if (handle_ == nullptr) {
        throw std::bad_alloc();
    }
    // A share without its lock callbacks would be used from several threads unlocked, and one
    // without its data would share nothing: either is refused rather than used. The user data
    // goes first, so that no lock callback ever runs without it.
    CURLSHcode code = setShareOption(handle_, CURLSHOPT_USERDATA, &locks_);
    if (code == CURLSHE_OK) {
        code = setShareOption(handle_, CURLSHOPT_LOCKFUNC, &CurlShare::onLock);
    }
    if (code == CURLSHE_OK) {
        code = setShareOption(handle_, CURLSHOPT_UNLOCKFUNC, &CurlShare::onUnlock);
    }
    if (code == CURLSHE_OK) {
        code = setShareOption(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    if (code == CURLSHE_OK && RunningLibcurl::get().sharesTlsSessionsSafely()) {
        // A handle's first connection to a server resumes a session that another handle made
        // instead of a full handshake.
        code = setShareOption(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    if (code != CURLSHE_OK) {
        // No handle uses the share yet. The cleanup would lock through a lock function whose
        // unlock function may be missing, and leave a lock taken as the locks go: it runs with
        // neither (clearing a callback cannot fail).
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, static_cast<curl_lock_function>(nullptr));
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC,
                          static_cast<curl_unlock_function>(nullptr));
        curl_share_cleanup(handle_);
        if (code == CURLSHE_NOMEM) {
            throw std::bad_alloc();
        }
        throw CurlRuntimeException(code);
    }
}

CurlShare::~CurlShare() {
    curl_share_cleanup(handle_);
}

void CurlShare::onLock(CURL*, curl_lock_data data, curl_lock_access access, void* userData) {
    auto& locks = *static_cast<std::array<std::shared_mutex, LOCK_COUNT>*>(userData);
    if (data < 0 || static_cast<std::size_t>(data) >= LOCK_COUNT) {
        return;
    }
    try {
        if (access == CURL_LOCK_ACCESS_SHARED) {
            locks[data].lock_shared();
            lockedShared[data] = true;
        } else if (access == CURL_LOCK_ACCESS_SINGLE) {
            locks[data].lock();
            lockedShared[data] = false;
        }
    } catch (...) {
        // A lock that cannot be taken leaves libcurl's shared data unprotected, and the lock
        // callback has no way to report it: stop rather than race.
        std::terminate();
    }
}

void CurlShare::onUnlock(CURL*, curl_lock_data data, void* userData) {
    auto& locks = *static_cast<std::array<std::shared_mutex, LOCK_COUNT>*>(userData);
    if (data < 0 || static_cast<std::size_t>(data) >= LOCK_COUNT) {
        return;
    }
    if (lockedShared[data]) {
        lockedShared[data] = false;
        locks[data].unlock_shared();
    } else {
        locks[data].unlock();
    }
}

}  // namespace foundation::httpclient_core::curl
