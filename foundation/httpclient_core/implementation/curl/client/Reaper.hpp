#pragma once

#include <functional>

namespace foundation::httpclient_core::curl {

/// Runs the rest of a teardown that cannot finish on the thread that began it: a client whose
/// last owner let go on one of the client's own threads cannot join that thread there.
///
/// Each job runs on a thread of its own. The threads are joined as later jobs are handed over
/// and, at the latest, when this library's static objects are destroyed (it is unloaded, or
/// the process exits), so its code stays mapped for as long as a job runs.
///
/// Distinct objects: none. Shared: safe.
class Reaper {
public:
    /// Starts the job on a new thread and returns. The job must not throw.
    /// @throws std::system_error when no thread can be created (the job has not run).
    static void hand(std::function<void()> job);

    /// Keeps a job that no thread could be started for: it runs in the next drain(), at the
    /// latest when this library's static objects are destroyed, on the thread that does that.
    /// The job must not throw. @throws std::bad_alloc (the job is dropped unrun).
    static void defer(std::function<void()> job);

    /// Waits until every job handed over so far has ended, then runs the deferred ones.
    static void drain() noexcept;
};

}  // namespace foundation::httpclient_core::curl
