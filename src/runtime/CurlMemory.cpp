#include "runtime/CurlMemory.h"

#include "runtime/BufferSlots.h"

#include <cstdlib>
#include <cstring>

namespace dataaccess {

namespace {

// A plain thread-local: no constructor, nothing to allocate on a thread's first allocation.
__thread bool t_failed = false;

void* NotedMalloc(std::size_t size) {
    if (void* kept = TakeBufferSlot(size)) {
        return kept;
    }
    void* block = std::malloc(size);
    t_failed |= block == nullptr;
    return block;
}

void NotedFree(void* block) {
    if (!GiveBufferSlotBack(block)) {
        std::free(block);
    }
}

void* NotedRealloc(void* block, std::size_t size) {
    if (const std::size_t kept = BufferSlotBytes(block)) { // moved, as realloc would
        void* moved = size == 0 ? nullptr : NotedMalloc(size);
        if (moved == nullptr && size != 0) {
            return nullptr; // the block stays
        }
        if (moved != nullptr) {
            std::memcpy(moved, block, size < kept ? size : kept);
        }
        GiveBufferSlotBack(block);
        return moved;
    }
    void* resized = std::realloc(block, size);
    t_failed |= resized == nullptr && size != 0;
    return resized;
}

char* NotedStrdup(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (copy == nullptr) {
        t_failed = true;
        return nullptr;
    }
    std::memcpy(copy, text, length);
    return copy;
}

void* NotedCalloc(std::size_t count, std::size_t size) {
    void* block = std::calloc(count, size);
    t_failed |= block == nullptr;
    return block;
}

} // namespace

CURLcode StartCurlWithNotedMemory(long flags) noexcept {
    return curl_global_init_mem(flags, NotedMalloc, NotedFree, NotedRealloc, NotedStrdup,
                                NotedCalloc);
}

void ForgetCurlMemoryFailures() noexcept {
    t_failed = false;
}

bool CurlMemoryFailed() noexcept {
    return t_failed;
}

void NoteCurlMemoryFailure() noexcept {
    t_failed = true;
}

int StopIfCurlMemoryFailed(void*, char*, char*, int, int) {
    return t_failed ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

} // namespace dataaccess
