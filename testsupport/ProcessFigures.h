// Figures of the calling process from /proc/self, for tests that check what calls leave behind.
#ifndef DATAACCESS_TESTSUPPORT_PROCESSFIGURES_H
#define DATAACCESS_TESTSUPPORT_PROCESSFIGURES_H

#include <string>

namespace testsupport {

// A field of /proc/self/status as the kernel writes it (VmRSS and VmSize in KiB, Threads a
// count); -1 when it is not there.
long StatusField(const std::string& name);

// The descriptors the process holds open, that of the listing itself not counted.
long OpenDescriptors();

} // namespace testsupport

#endif
