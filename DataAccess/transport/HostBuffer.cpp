#include "transport/HostBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace dataaccess {

namespace {

// Never reserved ahead of what has arrived, so a false Content-Length allocates nothing that
// does not come.
constexpr std::size_t kMostAhead = 64u * 1024 * 1024;
constexpr std::size_t kFirstCapacity = 64u * 1024;

// Capacity for `needed` bytes (the zero byte included): exactly the announced length when it is
// near, otherwise geometric growth bounded ahead.
std::size_t NextCapacity(std::size_t capacity, std::size_t needed, curl_off_t announced,
                         std::size_t most) {
    const std::size_t doubled = std::max(capacity * 2, kFirstCapacity);
    std::size_t next = std::max(needed, std::min(doubled, needed + kMostAhead));
    if (announced >= 0) {
        const auto whole = static_cast<std::size_t>(announced) + 1;
        if (whole >= needed && whole <= needed + kMostAhead) {
            next = whole;
        }
    }
    return std::max(needed, std::min(next, most));
}

} // namespace

ResponseBody::~ResponseBody() {
    std::free(data);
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
    void* grown = std::realloc(data, next);
    if (grown == nullptr) {
        outOfMemory = true;
        return false;
    }
    data = static_cast<char*>(grown);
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
        buffer = static_cast<char*>(std::malloc(1));
    } else if (capacity > size + 1) {
        // Give back what the growth reserved; keep the larger block if that cannot be done.
        if (void* fitted = std::realloc(buffer, size + 1)) {
            buffer = static_cast<char*>(fitted);
        }
    }
    const std::size_t length = buffer != nullptr ? size : 0;
    if (buffer != nullptr) {
        buffer[length] = '\0';
    }
    data = nullptr;
    size = capacity = 0;
    *outLen = static_cast<int>(length);
    *static_cast<char**>(out) = buffer;
}

char* MakeHostBuffer(const char* text, std::size_t length) noexcept {
    auto* buffer = static_cast<char*>(std::malloc(length + 1));
    if (buffer != nullptr) {
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
    }
    return buffer;
}

void FreeHostBuffer(void* buffer) noexcept {
    std::free(buffer);
}

} // namespace dataaccess
