#pragma once

#include "RawCurl.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httpclient::bench {

/// The raw asynchronous baseline: one thread driving one multi handle, woken by
/// curl_multi_wakeup when a transfer is submitted, reusing its easy handles with their options
/// kept (only the URL changes, the time limits are the client's defaults), and calling each
/// transfer's completion on the loop thread. It wakes only for libcurl's own timers, socket
/// activity and submissions.
/// Distinct objects: safe. Shared objects: safe (submit from any thread, the completion too).
class RawMultiLoop {
public:
    /// Receives the transfer's result, its status code and body; runs on the loop thread.
    using Completion = std::function<void(CURLcode, long status, const std::string& body)>;

    /// `maxConnections` > 0: the connection cache's size (CURLMOPT_MAXCONNECTS), as the
    /// client sets it to its number of requests in flight. Left at libcurl's default, the
    /// cache shrinks with the number of transfers, and a window that drains closes most of
    /// its connections.
    /// `caFile`: the trusted CA file for HTTPS. `multiplex`: HTTP/2 over TLS with
    /// CURLOPT_PIPEWAIT, so that transfers started together to one origin share its first
    /// connection (what a hand-written loop for HTTP/2 does).
    explicit RawMultiLoop(long maxConnections = 0, std::string caFile = std::string(),
                          bool multiplex = false);
    /// Stops the loop; transfers still running are dropped without their completion.
    ~RawMultiLoop();
    RawMultiLoop(const RawMultiLoop&) = delete;
    RawMultiLoop& operator=(const RawMultiLoop&) = delete;

    void submit(std::string url, Completion completion);

private:
    struct Transfer {
        EasyHandle handle;
        std::string body;
        std::string url;
        Completion completion;
    };
    struct Submission {
        std::string url;
        Completion completion;
    };

    void run();
    std::unique_ptr<Transfer> takeTransfer();

    CURLM* multi_;
    std::string caFile_;
    bool multiplex_ = false;
    std::mutex mutex_;
    std::vector<Submission> submitted_;
    bool stopping_ = false;
    // Touched by the loop thread only.
    std::vector<std::unique_ptr<Transfer>> idle_;
    std::vector<std::unique_ptr<Transfer>> active_;
    std::thread thread_;
};

}  // namespace httpclient::bench
