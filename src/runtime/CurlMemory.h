// libcurl's memory functions: the system's, but a failed allocation is noted for the thread
// that asked. libcurl passes over a few failures (7.88 drops a URL's query when the copy of it
// fails, and reports some others as other errors); a transfer that met one is stopped before
// its request is sent (CURLOPT_PREREQFUNCTION) and fails as out of memory.
//
// The functions are installed by curl_global_init_mem when this library is the first to start
// libcurl; when the host started libcurl before, libcurl keeps its own and nothing is noted.
#ifndef DATAACCESS_RUNTIME_CURLMEMORY_H
#define DATAACCESS_RUNTIME_CURLMEMORY_H

#include <curl/curl.h>

namespace dataaccess {

// curl_global_init with the noting memory functions.
CURLcode StartCurlWithNotedMemory(long flags) noexcept;

// Forgets the failures noted on this thread so far.
void ForgetCurlMemoryFailures() noexcept;
// Whether one of libcurl's allocations failed on this thread since ForgetCurlMemoryFailures.
bool CurlMemoryFailed() noexcept;
// Notes a failed allocation of one of the library's callbacks that libcurl reports otherwise
// (a socket that could not be watched is a connection that failed).
void NoteCurlMemoryFailure() noexcept;

// A CURLOPT_PREREQFUNCTION that stops the transfer before its request is sent when one of
// libcurl's allocations failed on this thread (the request may not be the one asked for).
int StopIfCurlMemoryFailed(void* data, char* primaryIp, char* localIp, int primaryPort,
                           int localPort);

} // namespace dataaccess

#endif
