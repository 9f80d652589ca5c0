#pragma once

// Figures of this process that a test takes before and after its work, to see that they come
// back to where they were.
#include "testsupport/Files.hpp"

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace testsupport {

/// Open file descriptors of this process.
inline std::size_t openDescriptors() {
    return entriesIn("/proc/self/fd");
}

/// Threads of this process.
inline std::size_t threadCount() {
    return entriesIn("/proc/self/task");
}

/// Threads of this process, counted once a thread has come and gone: ThreadSanitizer starts a
/// thread of its own when the process starts its first one, which would otherwise count as left.
inline std::size_t baselineThreadCount() {
    std::thread([] {}).join();
    return threadCount();
}

/// Waits until this process has at most `count` threads, for at most `bound`; true when it
/// came to that. For a thread that ends on its own after the test's last event (a teardown
/// finished on a thread of its own), which no one can join: the kernel tells nobody of a
/// thread's end, so this looks every millisecond.
inline bool waitForThreadCount(std::size_t count, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (threadCount() > count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Bytes the C heap has handed out and not got back.
inline std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

}  // namespace testsupport
