#pragma once

// Figures of this process that a test takes before and after its work, to see that they come
// back to where they were.
#include "testsupport/Files.hpp"

#include <malloc.h>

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

/// Bytes the C heap has handed out and not got back.
inline std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

}  // namespace testsupport
