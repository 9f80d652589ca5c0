#pragma once

#include "curl/transfer/HstsStore.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace foundation::httpclient_core::curl {

class CurlEasyHandle;

/// The HSTS engine libcurl keeps in one easy handle (CURLOPT_HSTS_CTRL), kept in step with the
/// client's HstsStore. libcurl upgrades a request's http:// URL, and every redirect's, from its
/// own engine; each handle has one of its own (no two threads share one), filled from the store
/// through the read callback before a transfer when the store has changed since (the engine is
/// made afresh then, so no policy the store has dropped stays in it). What the handle's
/// transfers receive is noted by the header callback and given to the store when the handle
/// comes back (learn()), before its next request can start.
///
/// libcurl keeps the engine across curl_easy_reset, as it keeps the handle's cookie engine, so
/// this record outlives resets too. Never opens a file: the store reads and writes it.
/// Used by the thread that holds the handle's lease, like the handle.
class HstsEngine {
public:
    /// The store of the handle's defaults, or none: a handle of a configuration without HSTS
    /// has its engine dropped.
    /// @throws CurlRuntimeException
    static void attach(CurlEasyHandle& handle, std::shared_ptr<HstsStore> store);
    /// Before each transfer on the handle: fills the engine when it is behind the store.
    /// @throws CurlRuntimeException, std::bad_alloc
    static void prepare(CurlEasyHandle& handle);
    /// From the header callback: a Strict-Transport-Security header of the answer now arriving;
    /// kept when that answer comes over https from a host that may have a policy.
    static void noteHeader(CurlEasyHandle& handle, std::string_view value) noexcept;
    /// When the handle comes back: what its transfer received goes to the store.
    static void learn(CurlEasyHandle& handle) noexcept;

    /// libcurl's HSTS read callback (CURLOPT_HSTSREADFUNCTION; user data: the HstsEngine): hands
    /// over one policy of the view per call, then CURLSTS_DONE. Runs on the thread that drives
    /// the transfer, when the transfer starts.
    static CURLSTScode onHstsRead(CURL* curl, curl_hstsentry* entry, void* data);

private:
    std::shared_ptr<HstsStore> store_;
    std::shared_ptr<const HstsStore::View> view_;
    std::size_t next_ = 0;
    std::uint64_t generation_ = 0;
    std::int64_t exactUntil_ = 0;
    // Whether libcurl's engine exists in the handle (it survives resets).
    bool engineOn_ = false;
    std::vector<HstsStore::Seen> seen_;
};

}  // namespace foundation::httpclient_core::curl
