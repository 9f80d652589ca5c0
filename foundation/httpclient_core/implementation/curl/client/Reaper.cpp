/*
 * Runs each handed-over job on a thread of its own and keeps deferred jobs in a list until a
 * drain. One static registry holds both lists under one mutex. A job that ends only raises its
 * flag; its thread is joined by a later hand-over, a drain or the registry's destructor, each time
 * with the mutex released.
 */
#include "curl/client/Reaper.hpp"

#include "curl/common/FaultInjection.hpp"

#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace foundation::httpclient_core::curl {

namespace {

class Registry {
public:
    // Static destruction runs before the library is unmapped: no job may outlive it.
    ~Registry() { joinAll(); }

    void hand(std::function<void()> job) {
        std::list<Entry> finished;
        // Held back until the finished threads are joined: destroying a list entry whose thread is
        // still joinable would call std::terminate.
        std::exception_ptr failure;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto entry = entries_.begin(); entry != entries_.end();) {
                // Taken before the splice, which moves the node into the other list; stepping on
                // from it there would walk the wrong list.
                const auto next = std::next(entry);
                if (entry->done->load()) {
                    finished.splice(finished.end(), entries_, entry);
                }
                entry = next;
            }
            try {
                auto done = std::make_shared<std::atomic<bool>>(false);
                // The entry goes in before its thread starts, so running out of memory here cannot
                // leave a running thread without an owner.
                entries_.push_back(Entry{std::thread(), done});
                try {
                    if (faults::failHere(faults::Site::ThreadStart)) {
                        throw std::system_error(
                            std::make_error_code(std::errc::resource_unavailable_try_again));
                    }
                    entries_.back().thread = std::thread([job = std::move(job), done]() noexcept {
                        job();
                        // Set as the thread's last step, so joining an entry flagged as done waits
                        // only for the thread to exit.
                        done->store(true);
                    });
                } catch (...) {
                    entries_.pop_back();
                    throw;
                }
            } catch (...) {
                failure = std::current_exception();
            }
        }
        joinEach(finished);  // they have ended already
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    void defer(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        deferred_.push_back(std::move(job));
    }

    void joinAll() noexcept {
        std::list<Entry> all;
        std::list<std::function<void()>> deferred;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            // Waiting on swapped-out lists, outside the lock, lets a running job call hand() or
            // defer() without a deadlock; what it adds stays for a later call.
            all.swap(entries_);
            deferred.swap(deferred_);
        } catch (...) {
            return;
        }
        joinEach(all);
        for (auto& job : deferred) {
            job();
        }
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    static void joinEach(std::list<Entry>& entries) noexcept {
        for (Entry& entry : entries) {
            try {
                entry.thread.join();
            } catch (...) {
                // Not joinable: nothing left to wait for.
            }
        }
    }

    std::mutex mutex_;
    std::list<Entry> entries_;
    std::list<std::function<void()>> deferred_;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void Reaper::hand(std::function<void()> job) {
    registry().hand(std::move(job));
}

void Reaper::defer(std::function<void()> job) {
    registry().defer(std::move(job));
}

void Reaper::drain() noexcept {
    registry().joinAll();
}

}  // namespace foundation::httpclient_core::curl
