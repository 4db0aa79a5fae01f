// Resident memory of this process, read from /proc/self: for figures of peak memory per transfer.
#ifndef DATAACCESS_BENCH_PROCESSMEMORY_H
#define DATAACCESS_BENCH_PROCESSMEMORY_H

#include <cstddef>

namespace bench {

// Current resident set size in bytes (VmRSS); 0 when it cannot be read.
std::size_t ResidentBytes();
// Highest resident set size since the process started or since the last ResetPeakResident
// (VmHWM); 0 when it cannot be read.
std::size_t PeakResidentBytes();
// Restarts the high-water mark from the current resident size. False when the kernel does not
// allow it (then PeakResidentBytes keeps counting from the process start).
bool ResetPeakResident();

} // namespace bench

#endif
