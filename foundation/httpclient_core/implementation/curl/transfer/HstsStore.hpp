#pragma once

#include "curl/common/Logger.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::httpclient_core::curl {

/// One host's HSTS policy.
struct HstsEntry {
    /// Lower case, without a trailing dot.
    std::string host;
    bool includeSubDomains = false;
    /// Seconds since the epoch (UTC); HstsStore::UNLIMITED for a policy without an end.
    std::int64_t expires = 0;
};

/// The HSTS cache of one client (ClientConfiguration::keepHsts, hstsFile): what the client has
/// learned of hosts that want https only, and the file it is kept in.
///
/// libcurl keeps an HSTS engine per easy handle, and two threads must never use one at once
/// (its share lock guards the loading of a file only, not the lookups and updates of a
/// transfer). So the cache is the client's: every handle's own engine is filled from it (see
/// HstsEngine) and what a transfer receives comes back to it. The policies are read as
/// libcurl reads them (StrictTransportSecurity), so the two agree.
///
/// The file is read once, when the setting is taken, and written on save(), when the setting
/// is replaced and when the store goes, by the rules of fl::filesystem for files a user names,
/// waiting for nothing (a FIFO is refused when read, and written only while it has a reader);
/// libcurl never opens it. Its lines are curl's ("host \"YYYYMMDD HH:MM:SS\"", a leading dot
/// for includeSubDomains, "unlimited" for no end), so curl and this client read each other's.
/// Distinct objects: safe. Shared objects: safe (one mutex, under which nothing else is
/// locked or called).
class HstsStore {
public:
    static constexpr std::int64_t UNLIMITED = std::numeric_limits<std::int64_t>::max();

    /// The policies at one generation, for a handle's engine: they hold as they are until
    /// exactUntil, the first end among them (after it the store has dropped that one, or has
    /// a later end for it that the handle's engine does not know).
    struct View {
        std::uint64_t generation = 0;
        std::vector<HstsEntry> entries;
        std::int64_t exactUntil = UNLIMITED;
    };

    /// A Strict-Transport-Security header that a transfer received over https, with the name
    /// of the host whose answer carried it (see hstsHostName).
    struct Seen {
        std::string host;
        std::string value;
    };

    /// The store of a configuration's setting, its file read; null when it keeps no HSTS cache.
    /// @throws std::invalid_argument when the file exists but cannot be read, is no file to
    ///         read (a FIFO, a socket, a directory) or is larger than
    ///         ClientConfiguration::MAX_HSTS_FILE_SIZE; std::bad_alloc.
    static std::shared_ptr<HstsStore> forConfiguration(const ClientConfiguration& configuration,
                                                       const Logger& logger);
    /// Whether the configuration asks for the setting this store (or none) was made for.
    static bool matches(const HstsStore* store, const ClientConfiguration& configuration);

    /// @param file the native path, empty for none.
    HstsStore(std::u16string configured, std::string file, Logger logger);
    /// Saves; a failure is logged (verbose only) and swallowed.
    ~HstsStore();
    HstsStore(const HstsStore&) = delete;
    HstsStore& operator=(const HstsStore&) = delete;

    /// Raised whenever a host is added or dropped or its policy narrowed; not when a policy
    /// only lasts longer. Read without the lock.
    std::uint64_t generation() const noexcept {
        return generation_.load(std::memory_order_acquire);
    }
    /// The policies in force at now (seconds since the epoch).
    /// @throws std::bad_alloc
    std::shared_ptr<const View> view(std::int64_t now) const;
    /// Takes in what a transfer received, at now: a new policy, a longer or narrower one, or
    /// the end of one (max-age=0). Illegal headers are skipped, as libcurl skips them.
    /// @throws std::bad_alloc
    void learn(const std::vector<Seen>& seen, std::int64_t now);
    /// The policies in force at now, in the order they were learned.
    std::vector<HstsEntry> entries(std::int64_t now) const;

    /// Writes the cache to its file, replacing a regular file whole (a new file beside it,
    /// renamed over it, with the old one's mode; a new one is its owner's alone: it tells
    /// where the client has been), or into a FIFO or a device. Nothing without a file.
    /// @throws std::runtime_error naming the file and why when it cannot be written.
    void save();
    /// Saves, logging a failure instead of throwing.
    void saveQuietly() noexcept;
    /// From now on saves nothing, also not on destruction: a replaced setting's store must
    /// not overwrite what the one in force writes to the same file.
    void forgetFile() noexcept;

private:
    void load(std::string_view content);
    void dropExpiredLocked(std::int64_t now) const;
    std::vector<HstsEntry>::iterator findLocked(const std::string& host) const;

    const std::u16string configured_;
    Logger logger_;
    mutable std::mutex mutex_;
    // In the order learned; expired ones are dropped when next looked at.
    mutable std::vector<HstsEntry> entries_;
    mutable std::shared_ptr<const View> view_;
    std::atomic<std::uint64_t> generation_{1};
    // Guarded by saving_.
    std::string file_;
    std::mutex saving_;
};

}  // namespace foundation::httpclient_core::curl
