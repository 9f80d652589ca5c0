/*
 * Memory figures come from scanning /proc/self/status word by word until a label with its colon
 * matches; a label not found gives 0.
 */
#include "ProcessMemory.hpp"

#include <fstream>
#include <string>

namespace httpclient::bench {

namespace {

std::size_t statusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == name) {
            std::size_t kib = 0;
            status >> kib;
            // The kernel counts in KiB: a field of 2048 returns 2097152 bytes.
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace

std::size_t residentBytes() {
    return statusField("VmRSS:");
}

std::size_t peakResidentBytes() {
    return statusField("VmHWM:");
}

void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

}  // namespace httpclient::bench
