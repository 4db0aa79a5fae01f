#include "buffers/HostBuffer.h"

#include "buffers/LiveBlocks.h"
#include "runtime/Tunables.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace dataaccess {

namespace {

// The head in front of every host buffer: the capacity after it. Its size keeps the bytes after
// it aligned as malloc's own.
constexpr std::size_t kHead = alignof(std::max_align_t) > sizeof(std::size_t)
                                  ? alignof(std::max_align_t)
                                  : sizeof(std::size_t);

char* BlockOf(char* buffer) noexcept {
    return buffer - kHead;
}

std::size_t CapacityOf(const char* buffer) noexcept {
    std::size_t capacity = 0;
    std::memcpy(&capacity, buffer - kHead, sizeof capacity);
    return capacity;
}

void SetCapacity(char* buffer, std::size_t capacity) noexcept {
    std::memcpy(buffer - kHead, &capacity, sizeof capacity);
}

// Allocates or resizes a host buffer (null: a new one) to `capacity` bytes after its head.
char* Resize(char* buffer, std::size_t capacity) noexcept {
    if (capacity > SIZE_MAX - kHead) {
        return nullptr;
    }
    void* block = std::realloc(buffer != nullptr ? BlockOf(buffer) : nullptr, kHead + capacity);
    if (block == nullptr) {
        return nullptr;
    }
    char* resized = static_cast<char*>(block) + kHead;
    SetCapacity(resized, capacity);
    return resized;
}

void Free(char* buffer) noexcept {
    if (buffer != nullptr) {
        std::free(BlockOf(buffer));
    }
}

// Released buffers kept for reuse, oldest first. Made once in static storage and never
// destroyed, so that a ReleaseData from a host's last exit handler still finds it, and unloading
// leaves nothing behind (the buffers are freed at unload).
struct KeptBuffers {
    std::mutex mutex;
    char* buffers[kKeptBuffers] = {};
    std::size_t count = 0;
    std::size_t bytes = 0;
    bool closed = false;

    void Remove(std::size_t at) noexcept {
        bytes -= CapacityOf(buffers[at]);
        std::copy(buffers + at + 1, buffers + count, buffers + at);
        buffers[--count] = nullptr;
    }
};

KeptBuffers* Kept() noexcept {
    alignas(KeptBuffers) static unsigned char storage[sizeof(KeptBuffers)];
    static KeptBuffers* const kept = new (storage) KeptBuffers;
    return kept;
}

// The smallest kept buffer of at least `needed` bytes and at most twice that, or null.
char* TakeKept(std::size_t needed) noexcept {
    if (needed < kSmallestKept) {
        return nullptr;
    }
    KeptBuffers* kept = Kept();
    const std::lock_guard<std::mutex> lock(kept->mutex);
    std::size_t best = kept->count;
    for (std::size_t i = 0; i < kept->count; ++i) {
        const std::size_t capacity = CapacityOf(kept->buffers[i]);
        if (capacity >= needed && capacity / 2 <= needed &&
            (best == kept->count || capacity < CapacityOf(kept->buffers[best]))) {
            best = i;
        }
    }
    if (best == kept->count) {
        return nullptr;
    }
    char* buffer = kept->buffers[best];
    kept->Remove(best);
    return buffer;
}

// Capacity for `needed` bytes (the zero byte included): exactly the announced length when it is
// near, otherwise geometric growth bounded ahead.
std::size_t NextCapacity(std::size_t capacity, std::size_t needed, curl_off_t announced,
                         std::size_t most) {
    const std::size_t doubled = std::max(capacity * 2, kFirstBodyCapacity);
    std::size_t next = std::max(needed, std::min(doubled, needed + kMostBodyAhead));
    if (announced >= 0) {
        const auto whole = static_cast<std::size_t>(announced) + 1;
        if (whole >= needed && whole <= needed + kMostBodyAhead) {
            next = whole;
        }
    }
    return std::max(needed, std::min(next, most));
}

// Keeps a buffer that no one holds any more for reuse, or frees it.
void KeepOrFree(char* buffer) noexcept {
    const std::size_t capacity = CapacityOf(buffer);
    if (capacity < kSmallestKept || capacity > kKeptBytes) {
        Free(buffer);
        return;
    }
    KeptBuffers* kept = Kept();
    char* evicted[kKeptBuffers] = {};
    std::size_t evictedCount = 0;
    {
        const std::lock_guard<std::mutex> lock(kept->mutex);
        if (kept->closed) {
            evicted[evictedCount++] = buffer;
        } else {
            while (kept->count == kKeptBuffers || kept->bytes + capacity > kKeptBytes) {
                evicted[evictedCount++] = kept->buffers[0];
                kept->Remove(0);
            }
            kept->buffers[kept->count++] = buffer;
            kept->bytes += capacity;
        }
    }
    // Freed outside the lock: giving large blocks back to the system takes a while.
    for (std::size_t i = 0; i < evictedCount; ++i) {
        Free(evicted[i]);
    }
}

// A buffer for the host: entered among those it holds, or freed (null returned) when that
// cannot be done.
char* Admitted(char* buffer) noexcept {
    if (buffer != nullptr && !AdmitBlock(reinterpret_cast<std::uintptr_t>(buffer))) {
        Free(buffer);
        return nullptr;
    }
    return buffer;
}

} // namespace

ResponseBody::~ResponseBody() {
    if (data != nullptr) {
        KeepOrFree(data); // never handed out
    }
}

bool ResponseBody::Reserve(std::size_t needed) noexcept {
    if (needed <= capacity) {
        return true;
    }
    curl_off_t announced = -1;
    if (easy != nullptr &&
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
        announced = -1;
    }
    const std::size_t next = NextCapacity(capacity, needed, announced, limit + 1);
    if (data == nullptr && announced >= 0) {
        if (char* kept = TakeKept(next)) {
            data = kept;
            capacity = CapacityOf(kept);
            reused = true;
            return true;
        }
    }
    char* grown = Resize(data, next);
    if (grown == nullptr) {
        outOfMemory = true;
        return false;
    }
    data = grown;
    capacity = next;
    return true;
}

bool ResponseBody::Append(const char* bytes, std::size_t count) noexcept {
    const std::size_t room = limit - std::min(limit, size);
    const std::size_t taken = std::min(count, room);
    if (taken > 0) {
        if (!Reserve(size + taken + 1)) {
            return false;
        }
        std::memcpy(data + size, bytes, taken);
        size += taken;
    }
    return taken == count;
}

void ResponseBody::HandOver(void* out, int* outLen) noexcept {
    char* buffer = data;
    if (buffer == nullptr) {
        buffer = Resize(nullptr, 1);
    } else if (capacity > size + 1 && (!reused || capacity / 2 > size + 1)) {
        // Give back what the growth reserved, or a kept buffer's room when it is mostly unused
        // (it is taken for a known length, which the reply may not have kept to); keep the larger
        // block if that cannot be done.
        if (char* fitted = Resize(buffer, size + 1)) {
            buffer = fitted;
        }
    }
    buffer = Admitted(buffer);
    const std::size_t length = buffer != nullptr ? size : 0;
    if (buffer != nullptr) {
        buffer[length] = '\0';
    }
    data = nullptr;
    size = capacity = 0;
    reused = false;
    *outLen = static_cast<int>(length);
    *static_cast<char**>(out) = buffer;
}

char* MakeHostBuffer(const char* text, std::size_t length) noexcept {
    char* buffer = Admitted(Resize(nullptr, length + 1));
    if (buffer != nullptr) {
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
    }
    return buffer;
}

void FreeHostBuffer(void* released) noexcept {
    // Only a buffer the host holds is taken back; nothing of any other pointer is read or freed.
    if (released != nullptr && RetireBlock(reinterpret_cast<std::uintptr_t>(released))) {
        KeepOrFree(static_cast<char*>(released));
    }
}

KeptTotals KeptBuffersNow() noexcept {
    KeptBuffers* kept = Kept();
    const std::lock_guard<std::mutex> lock(kept->mutex);
    return KeptTotals{kept->count, kept->bytes};
}

void ReleaseKeptBuffers() noexcept {
    KeptBuffers* kept = Kept();
    char* released[kKeptBuffers] = {};
    std::size_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(kept->mutex);
        kept->closed = true;
        count = kept->count;
        std::copy(kept->buffers, kept->buffers + count, released);
        std::fill(kept->buffers, kept->buffers + count, nullptr);
        kept->count = 0;
        kept->bytes = 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Free(released[i]);
    }
}

void LockKeptBuffersForFork() noexcept {
    Kept()->mutex.lock();
    LockLiveBlocksForFork();
}

void UnlockKeptBuffersAfterFork() noexcept {
    UnlockLiveBlocksAfterFork();
    Kept()->mutex.unlock();
}

} // namespace dataaccess
