#include "ProcessMemory.h"

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// The value of one "Name:   123 kB" line of /proc/self/status, in bytes.
std::size_t StatusField(const char* name) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    const std::size_t nameLength = std::strlen(name);
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
            unsigned long long value = 0;
            if (std::sscanf(line + nameLength + 1, "%llu", &value) == 1) {
                kib = static_cast<std::size_t>(value);
            }
            break;
        }
    }
    std::fclose(status);
    return kib * 1024;
}

} // namespace

std::size_t ResidentBytes() {
    return StatusField("VmRSS");
}

std::size_t PeakResidentBytes() {
    return StatusField("VmHWM");
}

bool ResetPeakResident() {
    // "5" resets the peak resident size to the current one (Linux 4.0 and later).
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) {
        return false;
    }
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

} // namespace bench
