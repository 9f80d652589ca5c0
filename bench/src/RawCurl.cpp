#include "RawCurl.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace httpclient::bench {

namespace {

// An exception must not unwind through libcurl's C frames. Returning 0 for a non-empty chunk
// instead makes libcurl stop the transfer with a write error, which get() then throws.
extern "C" size_t rawOnStringWrite(char* data, size_t size, size_t count, void* target) {
    try {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
}

extern "C" size_t rawOnFileWrite(char* data, size_t size, size_t count, void* target) {
    // fwrite counts items and libcurl expects bytes, hence the multiplication; a short write gives
    // a smaller number and aborts the transfer.
    return std::fwrite(data, size, count, static_cast<std::FILE*>(target)) * size;
}

extern "C" size_t rawOnStreamWrite(char* data, size_t size, size_t count, void* target) {
    try {
        auto& stream = *static_cast<std::ostream*>(target);
        stream.write(data, static_cast<std::streamsize>(size * count));
        // A stream that does not throw only sets its state on failure, so the state decides
        // whether the chunk counts as written.
        return stream ? size * count : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" size_t rawOnHeader(char* data, size_t size, size_t count, void* target) {
    try {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
}

extern "C" size_t rawOnNoRead(char*, size_t, size_t, void*) {
    return 0;
}

// Leaves the TLS context as it is; a transfer using it pays only for the call.
extern "C" CURLcode rawOnSslContext(CURL*, void*, void*) {
    return CURLE_OK;
}

// Which way each lock was taken on this thread, so the unlock releases it the same way.
thread_local std::array<bool, 7> lockedShared{};

extern "C" void rawOnShareLock(CURL*, curl_lock_data data, curl_lock_access access, void* locks) {
    // The kind of data is the index, so each kind has its own mutex and readers of one do not wait
    // for writers of another.
    auto& lock = (*static_cast<std::array<std::shared_mutex, 7>*>(locks))[data];
    if (access == CURL_LOCK_ACCESS_SHARED) {
        lock.lock_shared();
        // Set only once the lock is held. There is one flag per kind and thread, so a thread must
        // not hold the same kind in two shares at once.
        lockedShared[data] = true;
    } else if (access == CURL_LOCK_ACCESS_SINGLE) {
        lock.lock();
        lockedShared[data] = false;
    }
}

extern "C" void rawOnShareUnlock(CURL*, curl_lock_data data, void* locks) {
    auto& lock = (*static_cast<std::array<std::shared_mutex, 7>*>(locks))[data];
    // libcurl does not tell the unlock callback how the lock was taken, and a shared_mutex must be
    // released in the mode and on the thread that took it.
    if (lockedShared[data]) {
        lockedShared[data] = false;
        lock.unlock_shared();
    } else {
        lock.unlock();
    }
}

// Gives 0 when no response status was received.
long responseCode(CURL* handle) {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

}  // namespace

void check(CURLcode code, const char* what) {
    if (code != CURLE_OK) {
        throw std::runtime_error(std::string(what) + ": " + curl_easy_strerror(code));
    }
}

EasyHandle makeEasyHandle() {
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        throw std::bad_alloc();
    }
    return handle;
}

BodySink BodySink::toString(std::string& body) {
    // The sink keeps only the address, so the string must outlive the transfer. Bytes are
    // appended: a string reused between calls keeps its earlier content unless the caller clears
    // it.
    return BodySink{&rawOnStringWrite, &body};
}

BodySink BodySink::toFile(std::FILE* file) {
    return BodySink{&rawOnFileWrite, file};
}

BodySink BodySink::toOstream(std::ostream& stream) {
    return BodySink{&rawOnStreamWrite, &stream};
}

RawShare::RawShare() : share_(curl_share_init()) {
    if (share_ == nullptr) {
        throw std::bad_alloc();
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &rawOnShareLock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &rawOnShareUnlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(&locks_));
    // What the client shares between its handles: the DNS cache only.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

RawShare::~RawShare() {
    // libcurl refuses to free a share while easy handles are attached, so clients using it have to
    // be destroyed first.
    curl_share_cleanup(share_);
}

RawReusedClient::RawReusedClient(const std::string& caFile) : handle_(makeEasyHandle()) {
    CURL* h = handle_.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &rawOnHeader);
    // The handle keeps the address of `headers_` for its whole life, so the object must stay where
    // it was constructed.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(&headers_));
    if (!caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    }
}

long RawReusedClient::get(const std::string& url, BodySink sink) {
    CURL* h = handle_.get();
    // The header callback appends, so without this the headers of earlier responses would pile up.
    headers_.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink.write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink.data);
    check(curl_easy_perform(h), "curl_easy_perform");
    return responseCode(h);
}

namespace {

struct UploadSource {
    const char* data;
    std::size_t size;
    std::size_t sent;
};

extern "C" size_t rawOnUploadRead(char* buffer, size_t size, size_t count, void* source) {
    auto& upload = *static_cast<UploadSource*>(source);
    const std::size_t n = std::min(size * count, upload.size - upload.sent);
    std::memcpy(buffer, upload.data + upload.sent, n);
    upload.sent += n;
    return n;
}

extern "C" size_t rawOnDiscard(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

long RawReusedClient::put(const std::string& url, const char* data, std::size_t size) {
    CURL* h = handle_.get();
    UploadSource source{data, size, 0};
    headers_.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &rawOnUploadRead);
    curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(&source));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &rawOnDiscard);
    const CURLcode result = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    check(result, "curl_easy_perform");
    return responseCode(h);
}

long RawReusedClient::getOnNewConnection(const std::string& url, const std::string& caBundle) {
    CURL* h = handle_.get();
    headers_.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &rawOnDiscard);
    check(curl_easy_perform(h), "curl_easy_perform");
    return responseCode(h);
}

RawResetClient::RawResetClient(RawShare& share, const std::string& caFile)
    : share_(share), caFile_(caFile), handle_(makeEasyHandle()) {
    userAgent_ = "Quillmark HTTP Client (bench) libcurl/";
    if (const curl_version_info_data* info = curl_version_info(CURLVERSION_SIXTH);
        info != nullptr && info->version != nullptr) {
        userAgent_ += info->version;
    }
}

RawResetClient::~RawResetClient() {
    curl_slist_free_all(headerList_);
    // Members are destroyed in reverse order of declaration, so the buffers declared after
    // `handle_` would go first. Closing the handle here keeps them alive while libcurl may still
    // use them.
    handle_.reset();
}

// Belongs after curl_easy_reset, which would undo it, and before the request's own options.
void RawResetClient::applyDefaults() {
    CURL* h = handle_.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_.data());
    curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POSTREDIR,
                     static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_1 | CURL_SSLVERSION_MAX_DEFAULT));
    // Basic on a clean handle and no credentials at all: the client widens these only where
    // a URL or a proxy carries credentials, which no benchmark request does.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROXYPORT, 0L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(nullptr));
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &rawOnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
    // The configuration's options, from the default configuration.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    if (!caFile_.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
        // Takes back the callback set above, so this branch has to come after it.
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
    } else {
        curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    }
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // Together with the next option: a transfer slower than 1 byte per second for 60 seconds is
    // aborted. This is what ends a stalled one, as the total time limit of 0 means none.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
}

long RawResetClient::get(const std::string& url, BodySink sink) {
    CURL* h = handle_.get();
    // libcurl does not copy the header list, so it has to live through the transfer; the previous
    // call's list is therefore freed only here or in the destructor.
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    // Clears the options but keeps open connections, so the next request to the same host can
    // still reuse one.
    curl_easy_reset(h);
    // As the client's handle reset does: no text of an earlier failure survives.
    errorBuffer_[0] = '\0';
    applyDefaults();
    headers_.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // A name with a colon and no value tells libcurl to leave out a header it would otherwise add
    // itself.
    for (const char* suppressed :
         {"Transfer-Encoding:", "Content-Length:", "Content-Type:", "Expect:"}) {
        curl_slist* appended = curl_slist_append(headerList_, suppressed);
        if (appended == nullptr) {
            throw std::bad_alloc();
        }
        // Assigned only after the null check: a failed append leaves the old list intact, and
        // `headerList_` still owns it for the destructor to free.
        headerList_ = appended;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &rawOnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(&headers_));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink.write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink.data);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &rawOnNoRead);
    curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(nullptr));
    check(curl_easy_perform(h), "curl_easy_perform");
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    const char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    return responseCode(h);
}

}  // namespace httpclient::bench
