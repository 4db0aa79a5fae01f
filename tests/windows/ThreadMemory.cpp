// Prints how much memory each ended host thread leaves behind: threads made one after another,
// each making one HTTPS call (OpenSSL keeps per-thread state, released when a thread ends), with
// the C runtime's heap in use read before and after. Not a test: a figure to read.
// Usage: ThreadMemory HTTPS_URL CA_FILE [THREADS]      (run under Wine with a service)
#include <DataAccess/DataAccess.h>

#include <windows.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The bytes in use on the C runtime's heap, where the library, libcurl and OpenSSL allocate.
long long HeapBytesInUse() {
    _HEAPINFO entry{};
    long long used = 0;
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) {
            used += static_cast<long long>(entry._size);
        }
    }
    return used;
}

int CallsInThreads(int threads, const std::string& url, const std::string& ca) {
    int failed = 0;
    for (int i = 0; i < threads; ++i) {
        std::thread([&] {
            CApiParam param;
            param.AddParam("capath", ca.c_str());
            char* body = nullptr;
            int length = 0;
            failed += SyncRequest(SP7_V3_DEVICES_INFO, param, &body, url.c_str(), &length) != RC_OK;
            ReleaseData(body);
        }).join();
    }
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ThreadMemory HTTPS_URL CA_FILE [THREADS]\n");
        return 2;
    }
    const int threads = argc > 3 ? std::atoi(argv[3]) : 1000;
    int failed = CallsInThreads(50, argv[1], argv[2]); // pools, caches and heaps settle
    const long long before = HeapBytesInUse();
    failed += CallsInThreads(threads, argv[1], argv[2]);
    const long long after = HeapBytesInUse();
    std::printf("%d threads, one HTTPS call each (%d failed): heap in use %lld KiB before, "
                "%lld KiB after, %.2f KiB per ended thread\n",
                threads, failed, before / 1024, after / 1024,
                static_cast<double>(after - before) / 1024.0 / threads);
    return failed == 0 ? 0 : 1;
}
