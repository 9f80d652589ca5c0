#pragma once

#include <cstdint>
#include <functional>

namespace foundation::httpclient_core {

/// Byte counts of a running transfer; a total is 0 while it is unknown.
struct TransferProgress {
    std::int64_t downloadTotal = 0;
    std::int64_t downloaded = 0;
    std::int64_t uploadTotal = 0;
    std::int64_t uploaded = 0;
};

/// What a progress callback answers: go on, or stop the transfer (it then ends as cancelled).
enum class ProgressAction : int { Continue = 0, Abort = 1 };

/// Called on the thread that drives the transfer, often several times a second; it must be
/// quick and must not call into the client that runs the transfer synchronously.
using ProgressCallback = std::function<ProgressAction(const TransferProgress&)>;

}  // namespace foundation::httpclient_core
