// The host's trace callback: one for the process, fed with libcurl's informational text and the
// header lines of every transfer, a line at a time, with credentials masked (TraceMask.h).
// Bodies never reach it.
#ifndef DATAACCESS_TRACE_TRACEHOOK_H
#define DATAACCESS_TRACE_TRACEHOOK_H

#include "DataAccess/DataAccess.h"

#include <curl/curl.h>

#include <cstddef>

namespace dataaccess {

// Sets or, with null, removes the hook. Safe while transfers run. Returns once no call of an
// earlier hook runs any more, leaving out the calls on threads that are themselves in here (the
// calling thread's own, when a hook changes the hook).
void SetTraceHook(TraceCallBack callBack, void* userData) noexcept;

// Whether a hook is set now; a transfer starting now then asks libcurl for its trace.
bool TraceHookSet() noexcept;

// Hands one chunk of libcurl's debug output to the hook, line by line: "* " for information,
// "> " for header lines sent, "< " for header lines received; other kinds are dropped.
void ForwardToTraceHook(curl_infotype type, const char* data, std::size_t size) noexcept;

// Around fork(): the hook's lock is held across it; the child starts with no call of the hook
// running but the forking thread's own.
void LockTraceHookForFork() noexcept;
void UnlockTraceHookAfterFork(bool inChild) noexcept;

} // namespace dataaccess

#endif
