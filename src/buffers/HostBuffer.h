// Every buffer the library hands to the host is made and freed here. Each is a malloc'd block
// that begins with a small head recording its capacity, followed by the bytes the host sees, so
// that a response received straight into one can grow in place (large blocks grow by remapping
// their pages, without a copy).
//
// A buffer is taken back only while the host holds it: each one handed out is entered in a
// registry kept apart from the buffers (LiveBlocks.h) and taken out when released. Any other
// pointer given to ReleaseData (one released already, one the library never handed out, one
// into the middle of a body) is left alone: nothing of it is read, freed or kept, so no block
// ever has two owners, whatever a body's bytes look like.
//
// Released buffers of 64 KiB or more are kept for reuse by later responses, so that a large
// body lands in memory whose pages are already mapped instead of faulting in fresh ones on every
// call: at most kKeptBuffers buffers and kKeptBytes bytes are kept in all (whatever the number of
// threads), the oldest freed first; a response takes a kept buffer only when its size is known
// and the buffer is at most twice what it needs. Kept buffers are freed when the library is
// unloaded. A reused buffer holds the new body and a zero byte in its first length + 1 bytes,
// which is all the host is given; the bytes past them are never part of any reply.
#ifndef DATAACCESS_BUFFERS_HOSTBUFFER_H
#define DATAACCESS_BUFFERS_HOSTBUFFER_H

#include "runtime/Tunables.h"

#include <curl/curl.h>

#include <cstddef>

namespace dataaccess {

// The response body of one transfer, received into the buffer that is handed to the host.
struct ResponseBody {
    explicit ResponseBody(std::size_t byteLimit) noexcept : limit(byteLimit) {}
    ~ResponseBody();
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;

    // Appends the bytes. False when they would pass the limit (the bytes that fit are kept) or
    // when memory runs out (outOfMemory is then set); the transfer is then to end.
    bool Append(const char* bytes, std::size_t count) noexcept;

    // Stores the body's length through outLen and a buffer whose first length + 1 bytes are the
    // body and a zero byte through out, which the host then owns. When not even one byte can be
    // had, the buffer is null and the length 0.
    void HandOver(void* out, int* outLen) noexcept;

    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::size_t limit;    // the most body bytes kept
    CURL* easy = nullptr; // the transfer, asked for the reply's announced length
    bool outOfMemory = false;
    bool reused = false; // data is a kept buffer, taken for this body

private:
    bool Reserve(std::size_t needed) noexcept;
};

// A host buffer of length + 1 bytes holding the text and a zero byte; null without memory.
char* MakeHostBuffer(const char* text, std::size_t length) noexcept;

// Takes back a buffer made here that the host holds, keeping it for reuse or freeing it; null
// and every other pointer are left alone.
void FreeHostBuffer(void* buffer) noexcept;

// The buffers kept for reuse right now and their capacity in all.
struct KeptTotals {
    std::size_t count = 0;
    std::size_t bytes = 0;
};
KeptTotals KeptBuffersNow() noexcept;

// Frees the kept buffers and keeps none from now on (the library is being unloaded).
void ReleaseKeptBuffers() noexcept;

// Around fork(): the child can take and keep buffers whatever other threads of the parent were
// doing.
void LockKeptBuffersForFork() noexcept;
void UnlockKeptBuffersAfterFork() noexcept;

} // namespace dataaccess

#endif
