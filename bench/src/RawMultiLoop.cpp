#include "RawMultiLoop.hpp"

#include <algorithm>
#include <new>

namespace httpclient::bench {

namespace {

extern "C" size_t rawOnBody(char* data, size_t size, size_t count, void* body) {
    try {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
}

}  // namespace

RawMultiLoop::RawMultiLoop(long maxConnections, std::string caFile, bool multiplex)
    : multi_(curl_multi_init()), caFile_(std::move(caFile)), multiplex_(multiplex) {
    if (multi_ == nullptr) {
        throw std::bad_alloc();
    }
    if (maxConnections > 0) {
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, maxConnections);
    }
    thread_ = std::thread([this] { run(); });
}

RawMultiLoop::~RawMultiLoop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Without the wake-up the loop could sleep out its poll, up to 10 seconds, before it sees the
    // flag.
    curl_multi_wakeup(multi_);
    thread_.join();
    // The thread has ended, so its lists may be touched here. Easy handles have to leave the multi
    // handle before they are cleaned up, and the multi handle goes last.
    for (auto& transfer : active_) {
        curl_multi_remove_handle(multi_, transfer->handle.get());
    }
    active_.clear();
    idle_.clear();
    curl_multi_cleanup(multi_);
}

void RawMultiLoop::submit(std::string url, Completion completion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        submitted_.push_back(Submission{std::move(url), std::move(completion)});
    }
    // A wake-up sent while the loop is not polling makes its next poll return at once, so no
    // submission is missed.
    curl_multi_wakeup(multi_);
}

std::unique_ptr<RawMultiLoop::Transfer> RawMultiLoop::takeTransfer() {
    if (!idle_.empty()) {
        auto transfer = std::move(idle_.back());
        idle_.pop_back();
        return transfer;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->handle = makeEasyHandle();
    CURL* h = transfer->handle.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &rawOnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer->body));
    curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(transfer.get()));
    // The time limits the client's default configuration gives libcurl: they decide which
    // timers libcurl runs for a transfer, and so how often a loop beside a stalled one wakes.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    if (!caFile_.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
    }
    if (multiplex_) {
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    }
    return transfer;
}

void RawMultiLoop::run() {
    std::vector<Submission> adds;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
            // Swapping keeps the lock short and frees it before completions run, so a completion
            // can call submit() without deadlock.
            adds.swap(submitted_);
        }
        for (auto& submission : adds) {
            auto transfer = takeTransfer();
            transfer->url = std::move(submission.url);
            transfer->completion = std::move(submission.completion);
            transfer->body.clear();
            curl_easy_setopt(transfer->handle.get(), CURLOPT_URL, transfer->url.c_str());
            curl_multi_add_handle(multi_, transfer->handle.get());
            active_.push_back(std::move(transfer));
        }
        adds.clear();
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            // Copied before the handle is removed, since that invalidates the message.
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi_, easy);
            void* privateData = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
            auto found = std::find_if(active_.begin(), active_.end(),
                                      [&](const auto& t) { return t.get() == privateData; });
            if (found == active_.end()) {
                continue;
            }
            // Fills the gap with the last entry instead of shifting: taking A from A, B, C leaves
            // C, B. The order of `active_` carries no meaning.
            std::unique_ptr<Transfer> transfer = std::move(*found);
            *found = std::move(active_.back());
            active_.pop_back();
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // Moved out so that what the completion captured is freed after the call and not kept
            // by the idle transfer.
            Completion completion = std::move(transfer->completion);
            if (completion) {
                completion(result, status, transfer->body);
            }
            // Made reusable only after the completion has returned, because that reads `body` by
            // reference.
            idle_.push_back(std::move(transfer));
        }
        // libcurl shortens the wait to its own next timer; new work calls curl_multi_wakeup.
        // So the bound only matters when neither comes, and then the loop has nothing to do.
        curl_multi_poll(multi_, nullptr, 0, 10000, nullptr);
    }
}

}  // namespace httpclient::bench
