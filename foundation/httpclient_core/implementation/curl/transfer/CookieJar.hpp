#pragma once

#include "curl/transfer/CookieLine.hpp"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace foundation::httpclient_core::curl {

/// One generation of a CookieJar, as handles are given it: immutable, shared by every handle
/// whose engine holds it.
/// Distinct objects: safe. Shared objects: safe (const).
class CookieSnapshot {
public:
    std::uint64_t generation() const noexcept { return generation_; }
    /// What an engine is given, oldest cookie first: Netscape lines, and the "Set-Cookie:" lines
    /// of the cookies libcurl keeps but never lists.
    const std::vector<std::string>& lines() const noexcept { return lines_; }
    /// The line of the listed cookie with this key (CookieLine::key), or null.
    const std::string* find(const std::string& key) const;
    /// The keys of the listed cookies, with the index of each one's line.
    const std::unordered_map<std::string, std::size_t>& listed() const noexcept { return listed_; }

private:
    friend class CookieJar;
    std::uint64_t generation_ = 0;
    std::vector<std::string> lines_;
    std::unordered_map<std::string, std::size_t> listed_;
};

/// The cookies of one cookie setting of a client: the client's own record, in the order the
/// cookies were made. libcurl supports no cookie engine that threads use at once (through a
/// share object, before 8.16.0 not even under its locks), so every easy handle has an engine of
/// its own (CookieEngine.hpp), given the record before its transfers, and only this record is
/// shared: what a transfer changes in its engine comes back here.
///
/// A cookie is kept as the line libcurl lists it with (CookieLine), under its key, with a
/// creation sequence that a replacement keeps, as libcurl's engine keeps a replaced cookie's
/// creation time: an engine given the lines in this order orders its Cookie headers as one
/// engine that had seen every response would, and curl writes its jar files in the same order,
/// newest first. A cookie that libcurl keeps but never lists (a file's "Set-Cookie:" line
/// without a domain) is kept as that line: given to every engine, never saved.
///
/// Every change makes a new generation, and handles compare generations without a lock.
/// Distinct objects: safe. Shared objects: safe.
class CookieJar {
public:
    CookieJar() = default;
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    /// The generation now, without the lock.
    std::uint64_t generation() const noexcept {
        return generation_.load(std::memory_order_acquire);
    }
    /// The record now. @throws std::bad_alloc
    std::shared_ptr<const CookieSnapshot> snapshot() const;

    /// Takes back what a transfer changed: `listed` is what the engine listed afterwards
    /// (CURLINFO_COOKIELIST), `given` what it was given before. A cookie listed otherwise than
    /// given (new, or replaced) is put in the record; one given and no longer listed (a server
    /// deletes a cookie with an expiry in the past) or listed as expired at `now` is removed.
    /// What other handles changed meanwhile stays as they left it.
    /// @return the record now, when it equals what the engine holds (nothing else changed the
    ///         record since `given`); null when the engine needs the record again.
    /// @throws std::bad_alloc
    std::shared_ptr<const CookieSnapshot> merge(const CookieSnapshot& given,
                                                const std::vector<std::string_view>& listed,
                                                std::time_t now);

    /// Loading: a cookie as libcurl's parser took one line of a file, put in place of the one
    /// with its key (keeping that one's place) or after all others.
    /// @throws std::bad_alloc
    void put(const CookieLine& cookie, std::string line);
    /// Loading: a line that deleted the cookie with this key.
    void remove(const std::string& key);
    /// Loading: a line whose cookie libcurl keeps without listing it.
    /// @throws std::bad_alloc
    void keepUnlisted(std::string line);
    /// Loading: makes the listed cookies exactly these lines (what libcurl's own reading of the
    /// whole file kept) but those expired at `now`, the ones already recorded in their place,
    /// the others after them.
    /// @throws std::bad_alloc
    void settle(const std::vector<std::string>& listed, std::time_t now);

    /// The lines of the file the record is saved to: every listed cookie that has not expired
    /// at `now`, session cookies too, oldest first, each with its newline.
    /// @throws std::bad_alloc
    std::string savedLines(std::time_t now) const;

private:
    struct Record {
        std::string line;
        std::string key;  // empty for a cookie libcurl does not list
        long long expiry = 0;
    };

    bool putLocked(std::string key, long long expiry, std::string line);
    bool removeLocked(const std::string& key);
    void changedLocked() noexcept;
    std::shared_ptr<const CookieSnapshot> snapshotLocked() const;

    mutable std::mutex mutex_;
    // By creation sequence.
    std::map<std::uint64_t, Record> records_;
    std::unordered_map<std::string, std::uint64_t> sequenceOf_;
    std::uint64_t nextSequence_ = 0;
    // Changed under the mutex; read without it by handles that check whether they are current.
    std::atomic<std::uint64_t> generation_{0};
    // Of generation_, made when first asked for.
    mutable std::shared_ptr<const CookieSnapshot> snapshot_;
};

}  // namespace foundation::httpclient_core::curl
