#pragma once

#include <cstddef>

namespace httpclient::bench {

/// This process's resident set now (VmRSS), in bytes; 0 when /proc cannot be read.
std::size_t residentBytes();
/// The highest resident set since the start or the last resetPeakResident() (VmHWM).
std::size_t peakResidentBytes();
/// Starts a new peak measurement (writes 5 to /proc/self/clear_refs).
void resetPeakResident();

}  // namespace httpclient::bench
